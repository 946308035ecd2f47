// KorHttpLibraryVersions: the versions of the HTTP library and of the TLS library that the
// transport runs with, as the loaded libraries report them (not the headers the platform was
// built against), for a host's --version.
//
// Both texts are static: no allocation, never null ("" when the HTTP library has no TLS).
//
//   std::printf("HTTP %s, TLS %s\n", KorHttpLibraryVersion(), KorTlsLibraryVersion());
#ifndef KorHttpLibraryVersions_h
#define KorHttpLibraryVersions_h

#include "KorPlatformExport.h"

// "libcurl 7.88.1"
KOR_PLATFORM_API const char* KorHttpLibraryVersion() noexcept;
// "OpenSSL/3.0.11"
KOR_PLATFORM_API const char* KorTlsLibraryVersion() noexcept;

#endif
