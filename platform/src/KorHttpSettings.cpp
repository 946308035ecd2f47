// KorHttpSettings: the transport's time-outs, answer size bound and certificate authority,
// from the defaults and the environment unless a host sets them.
#include "KorHttpSettings.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorHttpDiagnostics.h"
#include "KorHttpTransport.h"

namespace {

// One numeric variable of the environment: its value, or why its text is none (and then the
// default stays). An empty or missing variable is no problem.
struct NumberFromEnv {
  const char* name;
  const char* unit;  // "milliseconds (0 for no limit)", "bytes"
  std::optional<unsigned long long> value;
  std::string problem;
};

NumberFromEnv ReadNumber(const char* name, const char* unit, unsigned long long max) {
  NumberFromEnv n{name, unit, std::nullopt, {}};
  const char* text = std::getenv(name);
  if (!text || !*text) return n;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull takes "-5" as a huge number and skips leading blanks: only digits are a value.
  if (text[0] < '0' || text[0] > '9' || errno != 0 || *end != '\0' || value > max) {
    n.problem = std::string(name) + " is \"" + text + "\", not a whole number of " + unit;
    return n;
  }
  n.value = value;
  return n;
}

constexpr const char* kMilliseconds = "milliseconds (0 for no limit)";

std::vector<NumberFromEnv> NumbersFromEnvironment() {
  const auto ms = static_cast<unsigned long long>(LONG_MAX);
  return {ReadNumber("KOR_HTTP_CONNECT_TIMEOUT_MS", kMilliseconds, ms),
          ReadNumber("KOR_HTTP_TIMEOUT_MS", kMilliseconds, ms),
          ReadNumber("KOR_HTTP_STALL_TIMEOUT_MS", kMilliseconds, ms),
          ReadNumber("KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", kMilliseconds, ms),
          ReadNumber("KOR_HTTP_MAX_BODY_BYTES", "bytes (0 for the default bound)", ULLONG_MAX)};
}

KorHttpSettings SettingsFromEnvironment() {
  KorHttpSettings s;
  const std::vector<NumberFromEnv> numbers = NumbersFromEnvironment();
  std::chrono::milliseconds* const durations[] = {&s.connectTimeout, &s.totalTimeout, &s.stallTimeout,
                                                  &s.firstByteTimeout};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const NumberFromEnv& n = numbers[i];
    if (!n.problem.empty()) {
      // The host may not look (KorHttpEnvironmentProblems): its trace says what was used instead.
      try {
        KorTrace& trace = KorHttpTrace();
        if (trace.IsActive()) {
          const std::string fallback = i < std::size(durations) ? std::to_string(durations[i]->count()) + " ms"
                                                                : std::string("the default bound");
          trace.TraPutLN("[W] " + n.problem + ": " + fallback + " is used instead");
        }
      } catch (const std::bad_alloc&) {
        // The line is for people; the default stays all the same.
      }
      continue;
    }
    if (!n.value) continue;
    if (i < std::size(durations)) {
      *durations[i] = std::chrono::milliseconds(static_cast<long long>(*n.value));
    } else {
      s.maxBodyBytes = *n.value;
    }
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
  static auto* store = new SettingsStore;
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

KorHRESULT KorHttpEnvironmentProblems(std::vector<std::string>& problems) noexcept {
  problems.clear();
  try {
    for (NumberFromEnv& n : NumbersFromEnvironment())
      if (!n.problem.empty()) problems.push_back(std::move(n.problem));
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    problems.clear();
    return KOR_E_OUTOFMEMORY;
  }
}

void KorResetHttpSettings() {
  KorHttpSettings fresh = SettingsFromEnvironment();
  std::shared_ptr<const korhttp::ProxyEnvironment> proxies = ProxiesFromEnvironment();
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = std::move(fresh);
  s.proxies = std::move(proxies);
}
