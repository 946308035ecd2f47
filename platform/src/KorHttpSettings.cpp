// KorHttpSettings: the transport's time-outs, answer size bound and certificate authority,
// from the defaults and the environment unless a host sets them.
#include "KorHttpSettings.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "KorHttpTransport.h"

namespace {

std::chrono::milliseconds MillisecondsFromEnv(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > LONG_MAX) return fallback;
  return std::chrono::milliseconds(value);
}

KorHttpSettings SettingsFromEnvironment() {
  KorHttpSettings s;
  s.connectTimeout = MillisecondsFromEnv("KOR_HTTP_CONNECT_TIMEOUT_MS", s.connectTimeout);
  s.totalTimeout = MillisecondsFromEnv("KOR_HTTP_TIMEOUT_MS", s.totalTimeout);
  s.stallTimeout = MillisecondsFromEnv("KOR_HTTP_STALL_TIMEOUT_MS", s.stallTimeout);
  s.firstByteTimeout = MillisecondsFromEnv("KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", s.firstByteTimeout);
  if (const char* bound = std::getenv("KOR_HTTP_MAX_BODY_BYTES"); bound && *bound) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(bound, &end, 10);
    if (errno == 0 && *end == '\0' && bound[0] != '-') s.maxBodyBytes = value;
  }
  if (const char* ca = std::getenv("KOR_HTTP_CA_FILE")) s.caFile = ca;
  return s;
}

// An empty variable counts as unset, as libcurl counts it.
std::optional<std::string> Variable(const char* name) {
  const char* text = std::getenv(name);
  return text && *text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> EitherVariable(const char* lower, const char* upper) {
  std::optional<std::string> value = Variable(lower);
  return value ? value : Variable(upper);
}

std::shared_ptr<const korhttp::ProxyEnvironment> ProxiesFromEnvironment() {
  auto p = std::make_shared<korhttp::ProxyEnvironment>();
  p->http = Variable("http_proxy");
  p->https = EitherVariable("https_proxy", "HTTPS_PROXY");
  p->all = EitherVariable("all_proxy", "ALL_PROXY");
  p->none = EitherVariable("no_proxy", "NO_PROXY");
  return p;
}

struct SettingsStore {
  std::mutex mutex;
  KorHttpSettings value = SettingsFromEnvironment();
  std::shared_ptr<const korhttp::ProxyEnvironment> proxies = ProxiesFromEnvironment();
};

// Never destroyed: an exchange still running while the process exits may read it.
SettingsStore& Settings() {
  static SettingsStore* store = new SettingsStore;
  return *store;
}

}  // namespace

KorHttpSettings KorGetHttpSettings() {
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.value;
}

KorHttpSettings korhttp::CurrentSettings(std::shared_ptr<const ProxyEnvironment>& proxies) {
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  proxies = s.proxies;
  return s.value;
}

void KorSetHttpSettings(const KorHttpSettings& settings) {
  KorHttpSettings value = settings;
  // A host written against the former members in milliseconds; stored without them, so that
  // what KorGetHttpSettings gives back is not taken again over newer durations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto take = [](long& former, std::chrono::milliseconds& duration) {
    if (former >= 0) duration = std::chrono::milliseconds(former);
    former = -1;
  };
  take(value.connectTimeoutMs, value.connectTimeout);
  take(value.totalTimeoutMs, value.totalTimeout);
  take(value.stallTimeoutMs, value.stallTimeout);
#pragma GCC diagnostic pop
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = std::move(value);
}

void KorResetHttpSettings() {
  KorHttpSettings fresh = SettingsFromEnvironment();
  std::shared_ptr<const korhttp::ProxyEnvironment> proxies = ProxiesFromEnvironment();
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = std::move(fresh);
  s.proxies = std::move(proxies);
}
