/*
 * Turns fuzz input into scripted HTTP answers and supplies independent verdicts to hold the
 * library's results against. A target sets up the platform, then for an input puts a session in
 * place, adds routes and installs them; requests the library sends are then answered from memory,
 * and its waits are logged instead of slept. The closing step checks for leftovers and empties
 * that state for the next input. The raw-answer round goes another way: it sends real requests to
 * a listening peer under tight limits.
 */
#include "FuzzSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityTrace.h"
#include "KorHttpSettings.h"
#include "KorOmxJsonObject.h"
#include "internal/KorDQSustainabilityPolling.h"

namespace kordqfuzz {

// Abort raises SIGABRT, which libFuzzer reports as a crash together with the input; the flush
// comes first because abort need not write out buffered streams.
void Fail(const char* file, int line, const char* check) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, check);
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> SplitParts(std::string_view input, std::size_t limit) {
  std::vector<std::string> parts;
  // Written as size() + 1 so that a limit of 0 cannot wrap around: limits 0 and 1 both return the
  // whole input as one part. With limit 3, a, b, c, d between separators give "a", "b" and "c",
  // separator, "d". Empty input gives one empty part.
  while (parts.size() + 1 < limit) {
    const std::size_t at = input.find('\x1e');
    if (at == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.emplace_back(input);
  return parts;
}

KorPlatformTesting::ScriptedAnswer AnswerFromPart(std::string_view part) {
  KorPlatformTesting::ScriptedAnswer answer;
  if (part.starts_with("!! ")) {
    answer.transportError = KOR_E_FAIL;
    return answer;
  }
  // "!503 busy" gives status 503 and body "busy"; "!404 " is just long enough and leaves an empty
  // body. "!50x busy" is no prefix, so the whole text stays the body. The number's range is not
  // checked: "!000 " sets status 0.
  if (part.size() >= 5 && part[0] == '!' && part[4] == ' ') {
    int status = 0;
    bool digits = true;
    for (std::size_t i = 1; i < 4; ++i) {
      digits = digits && part[i] >= '0' && part[i] <= '9';
      status = status * 10 + (part[i] - '0');
    }
    if (digits) {
      answer.status = status;
      part.remove_prefix(5);
    }
  }
  answer.body = std::string(part);
  return answer;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // The bounds apply to the second byte alone, where the special cases show: after E0 a byte
    // below A0 is overlong, after ED one above 9F is a surrogate, after F0 one below 90 is
    // overlong, and after F4 one above 8F passes U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The lead byte counts in n - i, so a three-byte form needs n - i of at least 3: E2 82 at the
    // end has 2 and is refused before any read past the text.
    if (n - i <= need || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= need; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += need + 1;
  }
  return true;
}

namespace {
bool BoostParse(std::string_view text, bool wantObject) {
  boost::json::parse_options options;
  options.max_depth = KorOmxJsonMaxDepth;
  boost::json::error_code ec;
  // The parsed value lives in this resource and must not outlive it, so only the verdict leaves
  // the function; ParseJson, which returns its value, uses the default storage.
  boost::json::monotonic_resource resource;
  const boost::json::value v =
      boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, &resource, options);
  return !ec && (!wantObject || v.is_object());
}

std::mutex& WaitMutex() {
  static std::mutex m;
  return m;
}
std::vector<long long>& WaitLog() {
  static std::vector<long long> log;
  return log;
}

// Both kinds of session share one shape; on premise the tenant id changes and the Ardentis address
// is empty.
std::string Session(bool cloud, const std::string& base) {
  const std::string tenant = cloud ? "ACME" : "OnPremise";
  boost::json::object session{
      {"tenant",
       {{"id", tenant},
        {"platformUrl", base + "/platform"},
        {"loginServiceUrl", base + "/login"},
        {"tavrelUrl", base + "/quenda"},
        {"ardentisUrl", cloud ? base + "/Ardentis" : std::string()}}},
      {"args", {{"User", "jdoe"}, {"Tk", "TK-fuzz-startup"}, {"Url", base + "/quenda"}, {"tenant", tenant}}},
      {"security", {"jdoe", "CompanyA", "CommonSpace", "ctx::KPIEngineer"}},
      {"loginTicketAuth", {{"ticket", "LT-fuzz-ticket"}, {"second", "quenda"}, {"code", 0}}}};
  return boost::json::serialize(session);
}
}  // namespace

bool BoostAccepts(std::string_view text) { return BoostParse(text, false); }

boost::json::value ParseJson(std::string_view text, bool& ok) {
  boost::json::parse_options options;
  options.max_depth = KorOmxJsonMaxDepth;
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
  ok = !ec;
  return v;
}
bool BoostAcceptsObject(std::string_view text) { return BoostParse(text, true); }

bool SameJson(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_number() && b.is_number()) {
    // Two integers are compared exactly, since converting to double would make 9007199254740993
    // equal to 9007199254740992. An integer and a double, such as 1 and 1.0, go through the
    // tolerance below.
    if (!a.is_double() && !b.is_double()) return a == b;
    const double x = a.to_number<double>();
    const double y = b.to_number<double>();
    // Boost reads a zero with an exponent past 308 as NaN; written out, it is that zero.
    if (std::isnan(x) || std::isnan(y)) return (std::isnan(x) || x == 0) && (std::isnan(y) || y == 0);
    // Equality comes first because two equal infinities differ by NaN, which passes no tolerance.
    // The tolerance is relative, about 8.9e-16 for values near 1.
    return x == y ||
           std::fabs(x - y) <= 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.kind() != b.kind()) return false;
  if (const boost::json::array* x = a.if_array()) {
    const boost::json::array& y = b.get_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!SameJson((*x)[i], y[i])) return false;
    return true;
  }
  if (const boost::json::object* x = a.if_object()) {
    const boost::json::object& y = b.get_object();
    if (x->size() != y.size()) return false;
    // Keys are unique in a Boost object, so equal sizes and a match for each key of one side prove
    // both sides equal. Member order does not count, unlike array order.
    for (const boost::json::key_value_pair& m : *x) {
      const boost::json::value* other = y.if_contains(m.key());
      if (!other || !SameJson(m.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

void SetUpPlatform() {
  KorPlatformTesting::RecordAssertions(true);
  KorPlatformTesting::CaptureTrace(true);
  KorDQSustainabilityTrace.SetMode(KorTraMode_On);
  // Returns at once, so a library wait costs no run time; the mutex guards the log against waits
  // from several threads.
  kdq::internal::SetWaitFunction([](std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(WaitMutex());
    WaitLog().push_back(duration.count());
  });
}

// Hands out the log itself, not a copy: later waits add to it and EndOfInput empties it.
const std::vector<long long>& Waits() { return WaitLog(); }

void UseCloudSession(const std::string& base) {
  // The macro evaluates its condition in every build, unlike assert, so the call may stand inside
  // it.
  KORDQ_FUZZ_CHECK(KorPlatformTesting::SetSession(Session(true, base)) >= 0);
}

void UseOnPremiseSession(const std::string& base) {
  KORDQ_FUZZ_CHECK(KorPlatformTesting::SetSession(Session(false, base)) >= 0);
}

void Router::Route(std::string urlPart, Handler handler) {
  // The counter is held by shared pointer so that copies of the entry, such as those Install
  // makes, count into the same number that Calls reads.
  routes_.push_back(Entry{std::move(urlPart), std::move(handler), std::make_shared<std::atomic<int>>(0)});
}

void Router::Route(std::string urlPart, std::string body, int status) {
  Route(std::move(urlPart), [body = std::move(body), status](const KorPlatformTesting::SentRequest&) {
    KorPlatformTesting::ScriptedAnswer a;
    a.status = status;
    a.body = body;
    return a;
  });
}

void Router::Install() {
  // The transport runs on a worker thread while the caller waits for it, one exchange at a
  // time: the routes are read, never changed, from there.
  KorPlatformTesting::SetScriptedTransport([routes = routes_](const KorPlatformTesting::SentRequest& request) {
    // The first route whose text occurs anywhere in the URL wins, so add "/a/b" before "/a". These
    // are copies: a route added later needs another Install.
    for (const Entry& e : routes)
      if (request.url.find(e.urlPart) != std::string::npos) {
        ++*e.calls;
        return e.handler(request);
      }
    KorPlatformTesting::ScriptedAnswer notFound;
    notFound.status = 404;
    return notFound;
  });
}

int Router::Calls(std::string_view urlPart) const {
  // Compares the route's text exactly, not as part of a URL; an unknown text gives 0. Install does
  // not restart the count.
  for (const Entry& e : routes_)
    if (e.urlPart == urlPart) return e.calls->load();
  return 0;
}

// The target must have released its objects before this call, or the run stops here.
void EndOfInput() {
  KORDQ_FUZZ_CHECK(KorPlatformTesting::LiveComponents() == 0);
  KORDQ_FUZZ_CHECK(KorPlatformTesting::LiveSharables() == 0);
  KorPlatformTesting::ClearScriptedTransport();
  KorPlatformTesting::Reset();
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    WaitLog().clear();
  }
}

int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads it back. On success
  // the caller owns the descriptor; on failure `port` is left unchanged.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

void RawAnswerRound(const std::string& url, std::uint64_t bound, const std::string& caFile) {
  KorHttpSettings settings = KorGetHttpSettings();
  settings.connectTimeout = std::chrono::milliseconds(2000);
  settings.totalTimeout = std::chrono::milliseconds(2000);
  settings.stallTimeout = std::chrono::milliseconds(1000);
  settings.maxBodyBytes = bound;
  settings.caFile = caFile;
  // Replaces the settings in force and does not restore them, so they also hold after the return.
  KorSetHttpSettings(settings);

  const KorUnicodeString target(url.c_str());
  KorDQSustainabilityRequestHeaders* none = nullptr;
  auto* callback = new KorDQSustainabilityAsyncTaskCB;
  KORDQ_FUZZ_CHECK(callback != nullptr);
  // All three exchanges share one callback, so the earlier "good" is still there to show whether a
  // failed exchange touched it.
  const auto get = [&] {
    return KorDQSustainabilityToolbox::SendRequest(target, KorDQSustainabilityToolbox::GET, none, KorUnicodeString(),
                                                   callback);
  };

  // The good answer first, so that the input arrives on a connection (and, with a reused
  // transfer handle, a handle) that has carried an answer already.
  KORDQ_FUZZ_CHECK(get() == 1);
  KORDQ_FUZZ_CHECK(callback->GetAnswer() == "good");

  const KorHRESULT rc = get();
  if (rc < 0) {
    KORDQ_FUZZ_CHECK(callback->GetAnswer() == "good");  // a failure never reaches the callback
  } else {
    KORDQ_FUZZ_CHECK(rc == 1);
    // With a bound of 100, up to 300 bytes pass: room for a received byte to become three, the
    // UTF-8 length of U+FFFD.
    KORDQ_FUZZ_CHECK(static_cast<std::uint64_t>(callback->GetAnswer().GetLengthInByte()) <= bound * 3);
  }

  // And the service goes on.
  KORDQ_FUZZ_CHECK(get() == 1);
  KORDQ_FUZZ_CHECK(callback->GetAnswer() == "good");
  // Must come before EndOfInput, which requires that no component is alive.
  callback->Release();
}

}  // namespace kordqfuzz
