// The error dictionary over any content: the first text of the input is the dictionary file
// (optional "!NNN " status or "!! " failure in front), a second one a web service answer whose
// errors are looked up in it, as a host does. The dictionary holds the members of a JSON object
// (Boost.JSON decides independently), and an entry gives its message exactly when it is an
// object whose "type" is "error" in any case.
#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorOmxJsonObject.h"

namespace {
std::string Cut(boost::json::string_view s) {
  const std::string text(s.data(), s.size());
  return text.substr(0, text.find('\0'));
}
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseOnPremiseSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = kordqfuzz::SplitParts(kordqfuzz::Bytes(data, size), 2);
  const KorPlatformTesting::ScriptedAnswer dictionary = kordqfuzz::AnswerFromPart(parts[0]);
  kordqfuzz::Router router;
  router.Route("/quenda/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json",
               [&](const KorPlatformTesting::SentRequest&) { return dictionary; });
  router.Install();

  auto* utilities = new KorDQSustainabilityWebServicesUtilities();
  const KorOmxJsonObject& dico = utilities->ErrorDictionary();

  const bool served = dictionary.transportError >= 0 && dictionary.status == 200;
  const std::string text = KorUnicodeString(dictionary.body.data(), dictionary.body.size()).Utf8();
  bool isJson = false;
  const boost::json::value v = kordqfuzz::ParseJson(text, isJson);
  if (!served || !isJson || !v.is_object()) {
    KORDQ_FUZZ_CHECK(dico.IsEmpty());
  } else {
    const boost::json::object& members = v.get_object();
    KORDQ_FUZZ_CHECK(dico.Size() == static_cast<int>(members.size()));
    int budget = 2000;
    for (const boost::json::key_value_pair& member : members) {
      if (--budget < 0) break;
      const std::string name(member.key().data(), member.key().size());
      KorUnicodeString message("unchanged");
      const KorHRESULT rc = utilities->GetErrorMessageFromDico(dico.OptJsonObject(KorOmxKeyString(name)), message);
      const boost::json::object* entry = member.value().if_object();
      const boost::json::value* type = entry ? entry->if_contains("type") : nullptr;
      const bool isError = type && type->is_string() && Lower(Cut(type->get_string())) == "error";
      KORDQ_FUZZ_CHECK((rc >= 0) == isError);
      if (isError) {
        const boost::json::value* m = entry->if_contains("message");
        KORDQ_FUZZ_CHECK(message.Utf8() == (m && m->is_string() ? Cut(m->get_string()) : std::string()));
      } else {
        KORDQ_FUZZ_CHECK(message == "unchanged");
      }
    }
  }

  // The errors of an answer, looked up as they come.
  if (parts.size() > 1) {
    auto* result = new KorDQSustainabilityWebserviceResult(KorUnicodeString(parts[1].data(), parts[1].size()));
    std::vector<KorOmxJsonObject> errors;
    result->GetErrors(errors);
    for (const KorOmxJsonObject& error : errors) {
      KorUnicodeString message;
      if (utilities->GetErrorMessageFromDico(error, message) >= 0)
        KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(message.Utf8()));
      KorUnicodeString code = error.OptString("code");
      KorUnicodeString known;
      utilities->GetErrorMessageFromDico(dico.OptJsonObject(KorOmxKeyString(code)), known);
    }
    result->Release();
  }
  utilities->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
