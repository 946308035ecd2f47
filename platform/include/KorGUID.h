// KorGUID: a 128-bit identifier (class identifiers, interface identifiers).
#ifndef KorGUID_h
#define KorGUID_h

#include <cstdint>
#include <cstring>

// Holds an identifier as plain fields that start at zero, so two default-made values compare
// equal.
struct KorGUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  // Comparing raw bytes needs a layout without padding: 4+2+2+8 fills 16 bytes exactly.
  friend bool operator==(const KorGUID& a, const KorGUID& b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }
  friend bool operator!=(const KorGUID& a, const KorGUID& b) noexcept { return !(a == b); }
};
using KorIID = KorGUID;

#endif
