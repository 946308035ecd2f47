// KorHttpTlsFacts: what an HTTPS service presents, for a host that shows it to a person
// (kordq doctor).
//
// KorHttpTlsPeerFacts opens one new connection to the host and port of an https:// URL with the
// transport's settings (CA file, connect time-out, proxy variables), runs the TLS handshake with
// verification on, and reports the protocol version and the peer certificate's subject, issuer
// and expiry. Nothing is sent inside the connection, and it is closed at once. A failed handshake
// gives the transport's negative code and its cause in words, as an exchange would.
//
//   const KorHttpTlsFacts facts = KorHttpTlsPeerFacts("https://kpi.example:8443/x");
//   if (facts.code == 0 && facts.secondsLeft < 30 * 86400) Warn(facts.notAfter);
#ifndef KorHttpTlsFacts_h
#define KorHttpTlsFacts_h

#include <cstdint>
#include <string>

#include "KorPlatformExport.h"
#include "KorResultCodes.h"

struct KorHttpTlsFacts {
  KorHRESULT code = 0;           // 0 when the handshake verified, else KOR_E_TLS, KOR_E_TRANSPORT, ...
  std::string cause;             // why it failed, in words; empty on success
  std::string protocol;          // "TLSv1.3"
  std::string subject;           // "CN=127.0.0.1,O=kpi-sim" (RFC 2253 order)
  std::string issuer;            // the same for the issuer
  std::string notAfter;          // "2027-12-25 13:29:41 UTC"
  std::int64_t secondsLeft = 0;  // until notAfter; negative once passed
};

// Never throws; without memory the code is KOR_E_OUTOFMEMORY. A URL that is not https:// gives
// KOR_E_INVALIDARG.
KOR_PLATFORM_API KorHttpTlsFacts KorHttpTlsPeerFacts(const std::string& url) noexcept;

#endif
