// What the library checks and cuts in URLs.
#ifndef KorDQSustainabilityUrls_h
#define KorDQSustainabilityUrls_h

#include <cstddef>
#include <string_view>

namespace kordq {

// Whether `url` begins with the scheme "http" or "https" (any case) and its colon. URLs
// chosen by a server must pass this before the library reads from or sends to them.
bool IsHttpUrl(std::string_view url) noexcept;

// Byte position of the colon that starts the port of `url`, or npos when it names none. The
// authority runs from after "://" (or from the start when there is no scheme) to the first
// "/", "?" or "#"; user information before an "@" is skipped; a host in brackets (an IPv6
// literal) ends at "]", and only a colon right after it starts a port.
std::size_t PortColon(std::string_view url) noexcept;

}  // namespace kordq

#endif
