// The platform's file functions. A name is a local path, a file:// URL or an http(s):// URL
// (fetched whole with one GET through the HTTP transport at open; a status other than 200
// fails the open with KOR_E_NOTFOUND). Handles are small non-zero numbers; thread-safe.
#ifndef KorFOpen_h
#define KorFOpen_h

#include <cstdint>

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

// Only reading ("r", "rb") is supported.
KOR_PLATFORM_API KorHRESULT KorFOpen(const KorUnicodeString& name, const char* mode, std::uint32_t& handle);
KOR_PLATFORM_API KorHRESULT KorFSize(std::uint32_t handle, std::uint32_t& size);
KOR_PLATFORM_API KorHRESULT KorFRead(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t& read);
KOR_PLATFORM_API KorHRESULT KorFClose(std::uint32_t handle);

#endif
