// The authorised context over any answer: the first text of the input is the answer
// (optional "!NNN " status or "!! " failure in front), the next ones cockpit names to ask for;
// the names the answer gives are asked for too. Each list of metrics is checked against the
// answer read independently with Boost.JSON (a later cockpit of the same name wins), and once
// the cache is filled the context is not asked for again.
#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityWebServicesUtilities.h"

namespace {
constexpr const char* kContextPath = "/quenda/resources/Ardentis/security/getAuthorizedContext";
constexpr std::size_t kMaxNames = 16;

std::string Cut(boost::json::string_view s) {
  const std::string text(s.data(), s.size());
  return text.substr(0, text.find('\0'));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseOnPremiseSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = kordqfuzz::SplitParts(kordqfuzz::Bytes(data, size), kMaxNames);
  const KorPlatformTesting::ScriptedAnswer answer = kordqfuzz::AnswerFromPart(parts[0]);
  kordqfuzz::Router router;
  router.Route(kContextPath, [&](const KorPlatformTesting::SentRequest&) { return answer; });
  router.Install();

  // The cockpits as the answer gives them.
  const bool exchanged = answer.transportError >= 0 && (answer.status == 200 || answer.status == 0);
  const std::string text = KorUnicodeString(answer.body.data(), answer.body.size()).Utf8();
  bool isJson = false;
  const boost::json::value v = kordqfuzz::ParseJson(text, isJson);
  std::map<std::string, std::vector<std::string>> expected;
  std::vector<std::string> names(parts.begin() + 1, parts.end());
  if (exchanged && isJson && v.is_object()) {
    if (const boost::json::value* c = v.get_object().if_contains("cockpits"); c && c->is_array()) {
      for (const boost::json::value& cockpit : c->get_array()) {
        std::string name;
        std::vector<std::string> leaves;
        if (const boost::json::object* o = cockpit.if_object()) {
          if (const boost::json::value* n = o->if_contains("name"); n && n->is_string()) name = Cut(n->get_string());
          if (const boost::json::value* l = o->if_contains("leaveKpis"); l && l->is_array())
            for (const boost::json::value& leaf : l->get_array())
              leaves.push_back(leaf.is_string() ? Cut(leaf.get_string()) : std::string());
        }
        expected[name] = std::move(leaves);
        if (names.size() < 2 * kMaxNames) names.push_back(name);
      }
    }
  }
  if (names.empty()) names.push_back("Climate");

  auto* utilities = new KorDQSustainabilityWebServicesUtilities();
  bool filled = false;
  for (const std::string& asked : names) {
    const KorUnicodeString name(asked.data(), asked.size());
    std::vector<KorUnicodeString> metrics{KorUnicodeString("unchanged")};
    const int before = router.Calls(kContextPath);
    const KorHRESULT rc = utilities->GetCockpitMetrics(name, metrics);
    KORDQ_FUZZ_CHECK(router.Calls(kContextPath) == before + (filled ? 0 : 1));
    if (expected.empty()) {
      KORDQ_FUZZ_CHECK(rc < 0 && metrics.size() == 1 && metrics[0] == "unchanged");
      continue;
    }
    filled = true;
    KORDQ_FUZZ_CHECK(rc >= 0);
    const auto it = expected.find(name.Utf8());
    const std::vector<std::string> want = it == expected.end() ? std::vector<std::string>() : it->second;
    KORDQ_FUZZ_CHECK(metrics.size() == want.size());
    for (std::size_t i = 0; i < want.size(); ++i) KORDQ_FUZZ_CHECK(metrics[i].Utf8() == want[i]);
  }
  utilities->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
