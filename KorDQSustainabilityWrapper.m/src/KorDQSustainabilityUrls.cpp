#include "KorDQSustainabilityUrls.h"

#include <string>

namespace kordq {

bool IsHttpUrl(std::string_view url) noexcept {
  const std::size_t colon = url.find(':');
  if (colon != 4 && colon != 5) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "http" || scheme == "https";
}

std::size_t PortColon(std::string_view url) noexcept {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t host = start;
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at != std::string_view::npos) host = start + at + 1;
  if (host < end && url[host] == '[') {
    const std::size_t close = url.find(']', host);
    if (close == std::string_view::npos || close >= end) return std::string_view::npos;  // no host end: no port
    return close + 1 < end && url[close + 1] == ':' ? close + 1 : std::string_view::npos;
  }
  const std::size_t colon = url.find(':', host);
  return colon < end ? colon : std::string_view::npos;
}

}  // namespace kordq
