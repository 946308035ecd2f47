// KorHttpSettings: the time-outs, the answer size bound and the certificate authority of the
// HTTP transport.
//
// The values start from the defaults below, overridden by the environment when first read:
//   KOR_HTTP_CONNECT_TIMEOUT_MS, KOR_HTTP_TIMEOUT_MS, KOR_HTTP_STALL_TIMEOUT_MS,
//   KOR_HTTP_FIRST_BYTE_TIMEOUT_MS (milliseconds, 0 = no limit), KOR_HTTP_MAX_BODY_BYTES
//   (bytes, 0 = not set) and KOR_HTTP_CA_FILE; a value that is not a whole number >= 0 ("abc",
//   "-5") is not used: the default stays, with a line on the trace channel KorHttpTrace(), and
//   KorHttpEnvironmentProblems names it for a host that refuses to run so.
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
//   s.stallTimeout = std::chrono::seconds(5);
//   KorSetHttpSettings(s);
#ifndef KorHttpSettings_h
#define KorHttpSettings_h

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "KorPlatformExport.h"
#include "KorResultCodes.h"

// The members the struct itself copies and initialises are no use of the deprecated ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct KorHttpSettings {
  // Establishing the connection (TCP and TLS). A service that does not accept within this is
  // down for a person waiting on it.
  std::chrono::milliseconds connectTimeout{10000};
  // The whole exchange, bodies of hundreds of megabytes on a slow link included.
  std::chrono::milliseconds totalTimeout{120000};
  // Abort when no byte has moved for this long while the request is sent and once the status
  // line of the answer has come (the wait for that line is the first-byte time-out's). Body
  // bytes and whole header lines count; the watch looks about once a second, so it fires up
  // to a second late.
  std::chrono::milliseconds stallTimeout{15000};
  // From the moment the request is sent until the status line of the answer is complete: how
  // long the service may compute. 0: only the total applies. About a second of resolution, as
  // the stall watch.
  std::chrono::milliseconds firstByteTimeout{0};
  // Largest answer (body, and the header block) accepted; 0: the session's, else 256 MiB.
  std::uint64_t maxBodyBytes = 0;
  std::string caFile;  // certificate authority bundle; empty: the session's ("http": {"caFile"}), else the system's

  // The former members, in milliseconds, kept for a while for hosts written against them: a
  // value >= 0 set here is taken by KorSetHttpSettings in place of the duration above.
  // KorGetHttpSettings gives -1 in them (read the durations).
  [[deprecated("use connectTimeout")]] long connectTimeoutMs = -1;
  [[deprecated("use totalTimeout")]] long totalTimeoutMs = -1;
  [[deprecated("use stallTimeout")]] long stallTimeoutMs = -1;
};
#pragma GCC diagnostic pop

// The bound used when neither the settings nor the session set one.
inline constexpr std::uint64_t kKorHttpDefaultMaxBodyBytes = std::uint64_t{256} << 20;

KOR_PLATFORM_API KorHttpSettings KorGetHttpSettings();
KOR_PLATFORM_API void KorSetHttpSettings(const KorHttpSettings& settings);
// The numeric variables above whose value is not a whole number >= 0, one line each, naming the
// variable and its value ("KOR_HTTP_TIMEOUT_MS is "abc", not a whole number of milliseconds (0 for
// no limit)"); none when all are usable or unset. Reads the environment as it is now.
// KOR_E_OUTOFMEMORY (and `problems` emptied) when they cannot be made.
KOR_PLATFORM_API KorHRESULT KorHttpEnvironmentProblems(std::vector<std::string>& problems) noexcept;
// Back to the defaults and the environment, as at start-up.
KOR_PLATFORM_API void KorResetHttpSettings();

#endif
