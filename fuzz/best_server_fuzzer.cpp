// The best-server request of an on-premise tenant over any answer (optional "!NNN " status or
// "!! " failure in front): the administration preferences name the controller, whose answer
// is the input. A KPI index URL comes only from an answer that is JSON (Boost.JSON decides
// independently) naming a "serverName" string.
#include <boost/json.hpp>

#include <cctype>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorDQSustainabilityWebServicesUtilities.h"

namespace {
constexpr const char* kPreferences =
    R"({"preferences":[{"name":"Other","value":"x"},{"name":"ZandorControllerURL","value":"http://127.0.0.1:9/zc"}]})";
constexpr const char* kBestServer = "/zc/Core/KPICoreWebService?cache=-1&processorName=GetBestZandor";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseOnPremiseSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const KorPlatformTesting::ScriptedAnswer answer = kordqfuzz::AnswerFromPart(kordqfuzz::Bytes(data, size));
  kordqfuzz::Router router;
  router.Route("/quenda/webapps/KPIs/assets/AdminPreferences.json", kPreferences);
  router.Route(kBestServer, [&](const KorPlatformTesting::SentRequest&) { return answer; });
  router.Install();

  auto* utilities = new KorDQSustainabilityWebServicesUtilities();
  KORDQ_FUZZ_CHECK(!utilities->IsCloudTenant());
  KORDQ_FUZZ_CHECK(router.Calls(kBestServer) == 1);

  const std::string received =
      answer.transportError < 0 ? std::string() : KorUnicodeString(answer.body.data(), answer.body.size()).Utf8();
  bool isJson = false;
  const boost::json::value v = kordqfuzz::ParseJson(received, isJson);
  const std::string& index = utilities->KPIIndexURL().Utf8();
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(index));
  if (!isJson || !v.is_object() || !v.get_object().contains("serverName")) {
    KORDQ_FUZZ_CHECK(index.empty());
  } else if (!index.empty()) {
    KORDQ_FUZZ_CHECK(index.ends_with("/morvakpi/Index"));
  }
  // A single "serverName" string, written without escapes, is taken as written.
  if (isJson && v.is_object() && v.get_object().size() == 1 && v.get_object().contains("serverName") &&
      v.get_object().at("serverName").is_string() && received.find('\\') == std::string::npos &&
      received.find("serverName") == received.rfind("serverName")) {
    const boost::json::string& server = v.get_object().at("serverName").get_string();
    const std::string name(server.data(), server.size());
    // A name with a scheme (letter, then letters, digits, "+", "-", "." up to "://") is taken
    // when the scheme is http or https; one without is an http address; one that starts with a
    // slash, a blank or a control byte names no server.
    std::size_t end = 0;
    if (!name.empty() && std::isalpha(static_cast<unsigned char>(name[0]))) {
      end = 1;
      while (end < name.size() && (std::isalnum(static_cast<unsigned char>(name[end])) || name[end] == '+' ||
                                   name[end] == '-' || name[end] == '.'))
        ++end;
    }
    const bool hasScheme = end > 0 && name.compare(end, 3, "://") == 0;
    std::string scheme = name.substr(0, end);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string expected;
    if (name.empty() || static_cast<unsigned char>(name[0]) <= ' ' || name[0] == '/') {
      expected.clear();
    } else if (!hasScheme) {
      expected = "http://" + name + "/morvakpi/Index";
    } else if (scheme == "http" || scheme == "https") {
      expected = name + "/morvakpi/Index";
    }
    KORDQ_FUZZ_CHECK(index == expected);
  }

  KorUnicodeString again;
  utilities->RetrieveKorKPIIndexUrl(again);
  KORDQ_FUZZ_CHECK(again == utilities->KPIIndexURL());
  utilities->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
