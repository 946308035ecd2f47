// KorHttpSettings: the time-outs, the answer size bound and the certificate authority of the
// HTTP transport.
//
// The values start from the defaults below, overridden by the environment when first read:
//   KOR_HTTP_CONNECT_TIMEOUT_MS, KOR_HTTP_TIMEOUT_MS, KOR_HTTP_STALL_TIMEOUT_MS (milliseconds,
//   0 = no limit), KOR_HTTP_MAX_BODY_BYTES (bytes, 0 = not set) and KOR_HTTP_CA_FILE; a value
//   that is not a number >= 0 is ignored.
// The proxy variables (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case forms,
// as libcurl reads them) are read at the same moment and again by KorResetHttpSettings.
// A host (the command-line tool, a test) may replace them at any time with KorSetHttpSettings;
// exchanges that start afterwards use the new values. Thread-safe.
//
// The answer size bound and the certificate authority are looked up in this order: these
// settings (the host's, else the environment's), then the session's "http" member
// ({"maxBodyBytes": N, "caFile": "..."}), then the built-in value (256 MiB; the system's
// authorities).
//
//   KorHttpSettings s = KorGetHttpSettings();
//   s.stallTimeoutMs = 5000;
//   KorSetHttpSettings(s);
#ifndef KorHttpSettings_h
#define KorHttpSettings_h

#include <cstdint>
#include <string>

#include "KorPlatformExport.h"

struct KorHttpSettings {
  // Establishing the connection (TCP and TLS). A service that does not accept within this is
  // down for a person waiting on it.
  long connectTimeoutMs = 10000;
  // The whole exchange, bodies of hundreds of megabytes on a slow link included.
  long totalTimeoutMs = 120000;
  // Abort when no byte has moved for this long. The transport counts it in whole seconds,
  // rounding up.
  long stallTimeoutMs = 15000;
  // Largest answer (body, and the header block) accepted; 0: the session's, else 256 MiB.
  std::uint64_t maxBodyBytes = 0;
  std::string caFile;  // certificate authority bundle; empty: the session's ("http": {"caFile"}), else the system's
};

// The bound used when neither the settings nor the session set one.
inline constexpr std::uint64_t kKorHttpDefaultMaxBodyBytes = std::uint64_t{256} << 20;

KOR_PLATFORM_API KorHttpSettings KorGetHttpSettings();
KOR_PLATFORM_API void KorSetHttpSettings(const KorHttpSettings& settings);
// Back to the defaults and the environment, as at start-up.
KOR_PLATFORM_API void KorResetHttpSettings();

#endif
