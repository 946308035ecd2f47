// Result codes of the platform convention: 32-bit signed, negative means failure.
#ifndef KorResultCodes_h
#define KorResultCodes_h

#include <cstdint>

using KorHRESULT = std::int32_t;

inline constexpr KorHRESULT KOR_S_OK = 0;
inline constexpr KorHRESULT KOR_S_TRUE = 1;  // success as many operations report it
inline constexpr KorHRESULT KOR_E_FAIL = static_cast<KorHRESULT>(0x80004005u);
inline constexpr KorHRESULT KOR_E_NOTIMPL = static_cast<KorHRESULT>(0x80004001u);
inline constexpr KorHRESULT KOR_E_UNEXPECTED = static_cast<KorHRESULT>(0x8000FFFFu);
inline constexpr KorHRESULT KOR_E_OUTOFMEMORY = static_cast<KorHRESULT>(0x8007000Eu);
inline constexpr KorHRESULT KOR_E_INVALIDARG = static_cast<KorHRESULT>(0x80070057u);
// Transport and file failures of the platform services.
inline constexpr KorHRESULT KOR_E_TRANSPORT = static_cast<KorHRESULT>(0x80072EFDu);  // refused, reset, DNS
inline constexpr KorHRESULT KOR_E_TIMEOUT = static_cast<KorHRESULT>(0x80072EE2u);
inline constexpr KorHRESULT KOR_E_TLS = static_cast<KorHRESULT>(0x80072F8Fu);
inline constexpr KorHRESULT KOR_E_NOTFOUND = static_cast<KorHRESULT>(0x80070002u);
inline constexpr KorHRESULT KOR_E_ACCESSDENIED = static_cast<KorHRESULT>(0x80070005u);
inline constexpr KorHRESULT KOR_E_INVALIDDATA = static_cast<KorHRESULT>(0x8007000Du);  // bad JSON, bad format

// An exchange the transport refused or cut short for what the caller or the peer gave it.
inline constexpr KorHRESULT KOR_E_INVALIDHEADER = static_cast<KorHRESULT>(0x800700A0u);   // a header line with CR or LF
inline constexpr KorHRESULT KOR_E_ANSWERTOOLARGE = static_cast<KorHRESULT>(0x800700DFu);  // past the answer size bound

constexpr bool KorSucceeded(KorHRESULT rc) noexcept { return rc >= 0; }
constexpr bool KorFailed(KorHRESULT rc) noexcept { return rc < 0; }

// A call that a host's poll policy ended: cancelled, or past its overall deadline.
inline constexpr KorHRESULT KOR_E_CANCELLED = static_cast<KorHRESULT>(0x800704C7u);
inline constexpr KorHRESULT KOR_E_DEADLINE = static_cast<KorHRESULT>(0x800705B4u);

#endif
