// KorUnicodeChar: one Unicode character (a code point).
#ifndef KorUnicodeChar_h
#define KorUnicodeChar_h

#include "KorPlatformExport.h"

class KOR_PLATFORM_API KorUnicodeChar {
 public:
  constexpr KorUnicodeChar() noexcept = default;
  // A narrow character is taken as its 8-bit value (so bytes 0x80-0xFF read as Latin-1).
  constexpr KorUnicodeChar(char c) noexcept : cp_(static_cast<unsigned char>(c)) {}
  constexpr explicit KorUnicodeChar(char32_t cp) noexcept : cp_(cp) {}

  constexpr char32_t Value() const noexcept { return cp_; }
  // ASCII letters and digits only: the platform has no Unicode tables.
  int IsAlnum() const noexcept;
  int IsAscii() const noexcept { return cp_ < 0x80; }
  // The narrow 8-bit value: the code point when below 0x100, else '?'.
  char ConvertToChar() const noexcept;

  constexpr bool operator==(const KorUnicodeChar& o) const noexcept { return cp_ == o.cp_; }
  constexpr bool operator!=(const KorUnicodeChar& o) const noexcept { return cp_ != o.cp_; }

 private:
  char32_t cp_ = 0;
};

#endif
