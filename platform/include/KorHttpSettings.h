// KorHttpSettings: the time-outs and the certificate authority of the HTTP transport.
//
// The values start from the defaults below, overridden by the environment when first read:
//   KOR_HTTP_CONNECT_TIMEOUT_MS, KOR_HTTP_TIMEOUT_MS, KOR_HTTP_STALL_TIMEOUT_MS (milliseconds,
//   0 = no limit; a value that is not a number >= 0 is ignored) and KOR_HTTP_CA_FILE.
// A host (the command-line tool, a test) may replace them at any time with KorSetHttpSettings;
// exchanges that start afterwards use the new values. Thread-safe.
//
//   KorHttpSettings s = KorGetHttpSettings();
//   s.stallTimeoutMs = 5000;
//   KorSetHttpSettings(s);
#ifndef KorHttpSettings_h
#define KorHttpSettings_h

#include <string>

#include "KorPlatformExport.h"

struct KorHttpSettings {
  long connectTimeoutMs = 10000;   // establishing the connection (TCP and TLS)
  long totalTimeoutMs = 300000;    // the whole exchange
  // Abort when no byte has moved for this long. The transport counts it in whole seconds,
  // rounding up.
  long stallTimeoutMs = 30000;
  std::string caFile;              // certificate authority bundle; empty: the session's ("http": {"caFile"}), else the system's
};

KOR_PLATFORM_API KorHttpSettings KorGetHttpSettings();
KOR_PLATFORM_API void KorSetHttpSettings(const KorHttpSettings& settings);
// Back to the defaults and the environment, as at start-up.
KOR_PLATFORM_API void KorResetHttpSettings();

#endif
