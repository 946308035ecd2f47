// The platform-instance lookup of a cloud tenant over any answer (optional "!NNN " status or
// "!! " failure in front). The analytics URL is taken exactly when the answer holds
// "ACME" -> "Ardentis" -> "url" as objects down to a string naming an http(s) URL (Boost.JSON
// decides independently), and the KPI index URL is made from it.
#include <boost/json.hpp>

#include <cctype>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorDQSustainabilityWebServicesUtilities.h"

namespace {
struct Lookup {
  bool found = false;  // the answer has a "url" member where one is looked for
  std::string url;     // its text when it is a string
};

bool IsWebAddress(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  if (scheme.size() == url.size()) return false;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

Lookup Expected(const KorPlatformTesting::ScriptedAnswer& answer) {
  if (answer.transportError < 0) return {};
  const std::string received = KorUnicodeString(answer.body.data(), answer.body.size()).Utf8();
  bool isJson = false;
  const boost::json::value v = kordqfuzz::ParseJson(received, isJson);
  if (!isJson || !v.is_object()) return {};
  const boost::json::value* tenant = v.get_object().if_contains("ACME");
  if (!tenant || !tenant->is_object()) return {};
  const boost::json::value* service = tenant->get_object().if_contains("Ardentis");
  if (!service || !service->is_object()) return {};
  const boost::json::value* url = service->get_object().if_contains("url");
  if (!url) return {};
  if (!url->is_string()) return {true, {}};
  const std::string text(url->get_string().data(), url->get_string().size());
  const std::string value = text.substr(0, text.find('\0'));
  // A server's answer may name only a web address: anything else counts as no "url".
  if (!value.empty() && !IsWebAddress(value)) return {};
  return {true, value};
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseCloudSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const KorPlatformTesting::ScriptedAnswer answer = kordqfuzz::AnswerFromPart(kordqfuzz::Bytes(data, size));
  kordqfuzz::Router router;
  router.Route("/platform/api/v1/platform/instance?id=acme",
               [&](const KorPlatformTesting::SentRequest&) { return answer; });
  router.Install();

  auto* utilities = new KorDQSustainabilityWebServicesUtilities();
  const Lookup lookup = Expected(answer);
  const std::string& expected = lookup.url;
  KORDQ_FUZZ_CHECK(utilities->IsCloudTenant());
  KORDQ_FUZZ_CHECK(utilities->ResourceServerURL().Utf8() == expected);
  if (expected.empty()) {
    KORDQ_FUZZ_CHECK(utilities->KPIIndexURL().IsEmpty());
  } else {
    KorUnicodeString index(expected.c_str());
    index.ReplaceAll("/Ardentis", "/ZandorController");
    KORDQ_FUZZ_CHECK(utilities->KPIIndexURL() == index + "/Core/KPIClientWebService");
  }
  KorUnicodeString again;
  const KorHRESULT rc = utilities->GetArdentisURL(again);
  KORDQ_FUZZ_CHECK((rc >= 0) == lookup.found);
  KORDQ_FUZZ_CHECK(again.Utf8() == expected);
  utilities->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
