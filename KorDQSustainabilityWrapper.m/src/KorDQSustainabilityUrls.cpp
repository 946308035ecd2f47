/*
 * Classifies and cuts URLs by scanning their bytes, with no full parse and no shared state.
 * IsHttpUrl only tests the scheme, while ServerGivenUrl also accepts a bare host and completes it.
 * PortColon finds where an authority's port starts, so that callers can replace or add one.
 */
#include "internal/KorDQSustainabilityUrls.h"

#include <string>

namespace kdq::internal {

namespace {

bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `text` at `at` holds a slash, plain or escaped; `at` moves past it.
bool Slash(std::string_view text, std::size_t& at) noexcept {
  if (text.substr(at, 1) == "/") {
    at += 1;
    return true;
  }
  if (text.substr(at, 2) == "\\/") {
    at += 2;
    return true;
  }
  return false;
}

}  // namespace

bool IsHttpUrl(std::string_view url) noexcept {
  const std::size_t colon = url.find(':');
  // Only "http" and "https" put the first colon at 4 or 5; npos fails here too.
  if (colon != 4 && colon != 5) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "http" || scheme == "https";
}

// Writes `url` only on success. Escaped slashes are kept, so the caller must drop the backslashes
// before sending.
bool ServerGivenUrl(std::string_view text, std::string& url) {
  std::size_t start = 0;
  // No host begins with a slash, a blank or a control byte (" http://h" is no http URL either).
  if (text.empty() || static_cast<unsigned char>(text[0]) <= ' ' || Slash(text, start)) return false;
  std::size_t end = 0;
  if (IsAsciiLetter(text[0])) {
    end = 1;
    while (end < text.size() && (IsAsciiLetter(text[end]) || (text[end] >= '0' && text[end] <= '9') ||
                                 text[end] == '+' || text[end] == '-' || text[end] == '.'))
      ++end;
  }
  std::size_t after = end + 1;
  const bool scheme = end > 0 && text.substr(end, 1) == ":" && Slash(text, after) && Slash(text, after);
  if (!scheme) {
    std::string http = "http://";
    http.append(text);
    url = std::move(http);
    return true;
  }
  std::string name(text.substr(0, end));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name != "http" && name != "https") return false;
  url.assign(text);
  return true;
}

std::size_t PortColon(std::string_view url) noexcept {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t host = start;
  // The last "@" ends the userinfo, so a colon in "user:pw@host" is not taken for a port.
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at != std::string_view::npos) host = start + at + 1;
  if (host < end && url[host] == '[') {
    const std::size_t close = url.find(']', host);
    if (close == std::string_view::npos || close >= end) return std::string_view::npos;  // no host end: no port
    return close + 1 < end && url[close + 1] == ':' ? close + 1 : std::string_view::npos;
  }
  const std::size_t colon = url.find(':', host);
  // npos exceeds any `end`, so this covers a missing colon as well as one in the path.
  return colon < end ? colon : std::string_view::npos;
}

}  // namespace kdq::internal
