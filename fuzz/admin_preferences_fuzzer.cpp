// The administration-preferences file over any content (optional "!NNN " status or "!! "
// failure in front, as the file is fetched from the PLM server). Both readers of the file,
// the toolbox's and the utilities object's, find the same controller URL; a file that is not
// JSON (Boost.JSON decides independently) names none.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"

namespace {
constexpr const char* kPreferencesPath = "/quenda/webapps/KPIs/assets/AdminPreferences.json";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseOnPremiseSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const KorPlatformTesting::ScriptedAnswer answer = kordqfuzz::AnswerFromPart(kordqfuzz::Bytes(data, size));
  kordqfuzz::Router router;
  router.Route(kPreferencesPath, [&](const KorPlatformTesting::SentRequest&) { return answer; });
  // Wherever the file points, the controller answers with a fixed best server.
  router.Route("/Core/KPICoreWebService", R"({"serverName":"http:\/\/127.0.0.1:9"})");
  router.Install();

  KorUnicodeString fromToolbox;
  const KorHRESULT rc = KorDQSustainabilityToolbox::ExtractZandoreUrlFromAdminPref(
      KorUnicodeString(kordqfuzz::kBase) + kPreferencesPath, fromToolbox);
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(fromToolbox.Utf8()));
  const bool served = answer.transportError >= 0 && answer.status == 200;
  if (!served) KORDQ_FUZZ_CHECK(rc < 0 && fromToolbox.IsEmpty());

  // What a reader gets: the bytes up to the first zero byte.
  const std::string text = answer.body.substr(0, answer.body.find('\0'));
  if (!kordqfuzz::BoostAccepts(text)) KORDQ_FUZZ_CHECK(fromToolbox.IsEmpty());
  if (fromToolbox.IsEmpty() == false) KORDQ_FUZZ_CHECK(rc >= 0);

  auto* utilities = new KorDQSustainabilityWebServicesUtilities();
  KorUnicodeString fromUtilities;
  utilities->RetrieveZandorControllerURL(fromUtilities);
  KORDQ_FUZZ_CHECK(fromUtilities == fromToolbox);
  // The controller found leads to the best server; none leads to no index.
  if (fromToolbox.IsEmpty()) KORDQ_FUZZ_CHECK(utilities->KPIIndexURL().IsEmpty());
  utilities->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
