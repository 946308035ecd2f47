// The TLS part of the libcurl transport: what the handshake saw, the failures that belong to
// TLS, and their causes in words. Used by KorCurlTransport.cpp only; with it, the only sources
// that include curl.
#ifndef KorCurlTls_h
#define KorCurlTls_h

#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <string>

#include "KorHttpTransport.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

namespace korhttp {

// False, with `out` failed (KOR_E_OUTOFMEMORY), for an https:// exchange when OpenSSL's own
// start-up failed for want of memory: its default context is then left with no locks, and the
// first TLS connection would crash inside it. Call after curl_global_init, which starts OpenSSL.
KOR_PLATFORM_INTERNAL bool TlsLibraryReady(bool https, Outcome& out) noexcept;

// Starts the watch of one exchange and installs, on a transfer to an https:// URL, the watch over
// the handshakes of the new connections it makes (whether the server asked for a client
// certificate). False when the handle refuses it.
KOR_PLATFORM_INTERNAL bool WatchTls(CURL* easy, bool https);
// The context callback WatchTls installs, for a handle that installs its own and calls it.
KOR_PLATFORM_INTERNAL CURLcode OnTlsContext(CURL* easy, void* context, void* unused);

// A failure of the transfer that belongs to TLS: libcurl's TLS codes, and a TLS alert that
// arrives on the first read after a handshake the client took as complete (TLS 1.3 sends its
// "certificate required" that way).
KOR_PLATFORM_INTERNAL bool IsTlsFailure(CURLcode rc, const char* errorText);

// The cause of a TLS failure in words, naming the reason (unknown authority, another host's
// name, expired, not yet valid, plain HTTP on the port, a client certificate required, an
// unreadable CA file), libcurl's own text kept after it.
KOR_PLATFORM_INTERNAL std::string TlsCauseOf(CURLcode rc, CURL* easy, const std::string& curlText);

}  // namespace korhttp

#endif
