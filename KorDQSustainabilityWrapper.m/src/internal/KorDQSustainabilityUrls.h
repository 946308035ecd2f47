// What the library checks and cuts in URLs.
#ifndef KorDQSustainabilityUrls_h
#define KorDQSustainabilityUrls_h

#include <cstddef>
#include <string>
#include <string_view>

namespace kdq::internal {

// Whether `url` begins with the scheme "http" or "https" (any case) and its colon: the
// platform-instance lookup must name its analytics service so.
bool IsHttpUrl(std::string_view url) noexcept;

// What the library makes of a URL that a controller names, in the administration preferences
// or as the best server (raw text, UTF-8), in `url`:
// - one that begins with a scheme, `letter [letters digits + - .]* ://`, is kept when the scheme
//   is http or https (any case) and refused otherwise: a server must never make the library read
//   a local file;
// - one without a scheme ("127.0.0.1:8080/kpi", "localhost:8080") is an http one: "http://" and
//   the text;
// - one that is empty or begins with "/", a blank or a control byte names no host and is
//   refused ("//host" would leave the scheme to whoever reads it).
// An escaped slash ("\/", as JSON writers put it) reads as "/"; the text itself is kept as given.
// False when refused, and then `url` is unchanged.
bool ServerGivenUrl(std::string_view text, std::string& url);

// Byte position of the colon that starts the port of `url`, or npos when it names none. The
// authority runs from after "://" (or from the start when there is no scheme) to the first
// "/", "?" or "#"; user information before an "@" is skipped; a host in brackets (an IPv6
// literal) ends at "]", and only a colon right after it starts a port.
std::size_t PortColon(std::string_view url) noexcept;

}  // namespace kdq::internal

#endif
