// Trace lines of the library: built only when the channel is on, and with credentials masked.
#ifndef KorDQSustainabilityTraceLines_h
#define KorDQSustainabilityTraceLines_h

#include <exception>
#include <string>
#include <string_view>

#include "KorDQSustainabilityTrace.h"
#include "KorUnicodeString.h"

namespace kdq::internal {

inline std::string_view ToView(const char* s) { return s ? std::string_view(s) : std::string_view(); }
inline std::string_view ToView(std::string_view s) { return s; }
inline std::string_view ToView(const std::string& s) { return s; }
inline std::string_view ToView(const KorUnicodeString& s) { return s.Utf8(); }

// Writes one trace line made of the parts, only when the channel is on (no text is built
// otherwise). A line that cannot be built for want of memory is dropped: the trace never
// decides the outcome of an operation.
template <class... Parts>
void Trace(const Parts&... parts) {
  if (!KorDQSustainabilityTrace.IsActive()) return;
  try {
    std::string line;
    (line.append(std::string_view(ToView(parts))), ...);
    KorDQSustainabilityTrace.TraPutLN(line);
  } catch (const std::exception&) {
  }
}

// What stands in the trace for a credential: it shows neither the value nor its length.
inline constexpr const char* kMask = "********";

// A form body with the value of every credential field ("ticketTavrel", "lt", ...) masked,
// whatever its length, and every known secret and URL userinfo in it (the platform's masking).
std::string MaskCredentials(std::string_view body);

}  // namespace kdq::internal

#endif
