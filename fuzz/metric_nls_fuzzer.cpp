// The metric display-name resource over any content: the first text of the input is the
// resource (optional "!NNN " status or "!! " failure in front), the next ones display texts to
// look up; the display texts of the resource itself are looked up too. Each answer is checked
// against an inversion of the resource made independently with Boost.JSON: one key, or
// "[second,first,third,...]" for a display text that several keys share. A second look-up
// through the filled cache gives the same answer without reading the resource again.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityWebServicesUtilities.h"

namespace {
constexpr const char* kResourcePath = "/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json";
constexpr std::size_t kMaxLookups = 16;

bool HasZero(boost::json::string_view s) {
  return std::string_view(s.data(), s.size()).find('\0') != std::string_view::npos;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseOnPremiseSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = kordqfuzz::SplitParts(kordqfuzz::Bytes(data, size), kMaxLookups);
  const KorPlatformTesting::ScriptedAnswer resource = kordqfuzz::AnswerFromPart(parts[0]);
  kordqfuzz::Router router;
  router.Route(kResourcePath, [&](const KorPlatformTesting::SentRequest&) { return resource; });
  router.Install();

  // The independent inversion, when the resource is an object whose names and texts hold no
  // zero character (those are cut by the platform's strings, which this does not model).
  const bool served = resource.transportError >= 0 && resource.status == 200;
  const std::string text = KorUnicodeString(resource.body.data(), resource.body.size()).Utf8();
  bool isJson = false;
  const boost::json::value v = kordqfuzz::ParseJson(text, isJson);
  bool modelled = true;
  std::vector<std::pair<std::string, std::string>> entries;  // key, display text, in document order
  std::vector<std::string> lookups(parts.begin() + 1, parts.end());
  if (served && isJson && v.is_object()) {
    for (const boost::json::key_value_pair& m : v.get_object()) {
      const boost::json::string* display = m.value().if_string();
      modelled = modelled && !HasZero(m.key()) && !(display && HasZero(*display));
      entries.emplace_back(std::string(m.key()), display ? std::string(*display) : std::string());
      if (lookups.size() < 2 * kMaxLookups) lookups.push_back(entries.back().second);
    }
  }

  auto* utilities = new KorDQSustainabilityWebServicesUtilities();
  std::optional<KorOmxJsonObject> cache;
  KorUnicodeString unused;
  for (const std::string& lookup : lookups) {
    const KorUnicodeString display(lookup.data(), lookup.size());
    KorUnicodeString first("unchanged");
    const KorHRESULT rc = utilities->GetMetricNLS(unused, display, first, cache);
    KORDQ_FUZZ_CHECK(cache.has_value());
    KorUnicodeString second("unchanged");
    const KorHRESULT rc2 = utilities->GetMetricNLS(unused, display, second, cache);
    KORDQ_FUZZ_CHECK(rc2 == rc && second == first);
    if (!modelled) continue;

    std::vector<std::string> keys;
    for (const auto& [key, shown] : entries)
      if (shown == display.Utf8()) keys.push_back(key);
    if (keys.empty()) {
      KORDQ_FUZZ_CHECK(rc < 0 && first == "unchanged");
    } else if (keys.size() == 1) {
      // An empty key reads as no key.
      KORDQ_FUZZ_CHECK(keys[0].empty() ? rc < 0 && first == "unchanged" : rc >= 0 && first.Utf8() == keys[0]);
    } else {
      std::string list = "[" + keys[1] + "," + keys[0];
      for (std::size_t i = 2; i < keys.size(); ++i) list += "," + keys[i];
      list += "]";
      KORDQ_FUZZ_CHECK(rc >= 0 && first.Utf8() == list);
    }
  }
  KORDQ_FUZZ_CHECK(router.Calls(kResourcePath) <= 1);
  utilities->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
