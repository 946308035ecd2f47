// Shared pieces of the fuzz targets: the check that stops a run, the split of one input into
// several texts, the scripted transport that answers from those texts, and what every input
// must leave behind (no component alive, recorders emptied).
//
// Every target defines LLVMFuzzerTestOneInput and, when it needs set-up, LLVMFuzzerInitialize.
// The same sources run under libFuzzer (clang) or under StandaloneFuzzMain.cpp (any compiler)
// over the seed corpus.
#ifndef KorDQFuzzSupport_h
#define KorDQFuzzSupport_h

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "KorPlatformTesting.h"

// The entry points libFuzzer or StandaloneFuzzMain.cpp calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Stops the run with a message: a broken invariant is a finding like a crash.
#define KORDQ_FUZZ_CHECK(condition) ((condition) ? (void)0 : kordqfuzz::Fail(__FILE__, __LINE__, #condition))

namespace kordqfuzz {

[[noreturn]] void Fail(const char* file, int line, const char* check);

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The texts of an input, separated by the byte 0x1E (record separator): a byte that no JSON
// text holds raw, so a seed reads as its answers one after the other. At most `limit` parts;
// the last one keeps any further separators.
std::vector<std::string> SplitParts(std::string_view input, std::size_t limit);

// An answer text with an optional prefix "!NNN " that sets its HTTP status (200 without one),
// or "!! " for an exchange that fails in the transport.
KorPlatformTesting::ScriptedAnswer AnswerFromPart(std::string_view part);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Boost.JSON's verdict with the object model's options (strict, depth bounded).
bool BoostAccepts(std::string_view text);
bool BoostAcceptsObject(std::string_view text);
// Boost.JSON's reading of `text` with those options; `ok` says whether it parsed.
boost::json::value ParseJson(std::string_view text, bool& ok);
// The same JSON value, numbers compared as numbers. Boost 1.81 does not round long decimal
// mantissas correctly (a double written in its shortest form may read back one unit in the
// last place away), so doubles may differ by that much.
bool SameJson(const boost::json::value& a, const boost::json::value& b);

// Puts the platform in the state every target wants: assertion reports and trace lines kept in
// memory (the library's trace on, so that its lines are built too), and the real wait replaced
// by a recorder.
void SetUpPlatform();

// The waits the library asked for since the last reset, in milliseconds.
const std::vector<long long>& Waits();

// A session in memory. Cloud: tenant "ACME" with its analytics service at `base`/Ardentis.
// On premise: the PLM server at `base`/quenda. `base` is never contacted: the scripted
// transport answers instead.
void UseCloudSession(const std::string& base);
void UseOnPremiseSession(const std::string& base);
inline constexpr const char* kBase = "http://127.0.0.1:9";

// Routes requests to answers by a part of their URL; a request no route matches gets a 404
// with an empty body. Installed as the platform's transport until the next Install or Reset.
class Router {
 public:
  using Handler = std::function<KorPlatformTesting::ScriptedAnswer(const KorPlatformTesting::SentRequest&)>;
  void Route(std::string urlPart, Handler handler);
  void Route(std::string urlPart, std::string body, int status = 200);
  void Install();
  int Calls(std::string_view urlPart) const;  // requests answered by that route so far

 private:
  struct Entry {
    std::string urlPart;
    Handler handler;
    std::shared_ptr<std::atomic<int>> calls;
  };
  std::vector<Entry> routes_;
};

// To be called at the end of each input: checks that nothing is left alive, then empties the
// recorders and the wait log, and removes the transport.
void EndOfInput();

// A socket listening on 127.0.0.1 at a port of the system's choice, which `port` receives; -1
// when it cannot be had.
int ListenOnLoopback(int& port);

// One input of the raw-answer targets (plain and TLS), against `url` on a peer that answers the
// first request with "good" (Content-Length 4), the second with the input's bytes, and later ones
// with "good" again: the good answer, the input's exchange (a failure never reaches the callback,
// an answer stays within three times `bound`), and the service going on. Sets short time-outs, the
// answer bound and the authority `caFile` to trust (empty: none) first.
void RawAnswerRound(const std::string& url, std::uint64_t bound, const std::string& caFile);

}  // namespace kordqfuzz

#endif
