#include "KorDQSustainabilityTraceLines.h"

namespace kordq {

std::string MaskCredentials(std::string_view body) {
  static constexpr std::string_view kFields[] = {"ticketTavrel="};
  std::string out(body);
  for (std::string_view field : kFields) {
    std::size_t from = 0;
    while ((from = out.find(field, from)) != std::string::npos) {
      // Only a whole field name: at the start of the body or right after a separator.
      if (from != 0 && out[from - 1] != '&') {
        from += field.size();
        continue;
      }
      const std::size_t value = from + field.size();
      std::size_t end = out.find('&', value);
      if (end == std::string::npos) end = out.size();
      out.replace(value, end - value, kMask);
      from = value + std::char_traits<char>::length(kMask);
    }
  }
  return out;
}

}  // namespace kordq
