// The login request over any answer: the first text of the input is the login service's
// answer (optional "!NNN " status or "!! " failure), a second one the service name. The
// ticket is taken exactly when the answer is a JSON object with a string "lt" (Boost.JSON
// decides independently), and it never reaches the trace.
#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityToolbox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseCloudSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only this input's ticket is masked: another input's ticket would mask runs of the lines'
  // fixed texts, which could then no longer be set aside by their start.
  KorPlatformTesting::ForgetSecrets();
  const std::vector<std::string> parts = kordqfuzz::SplitParts(kordqfuzz::Bytes(data, size), 2);
  const KorPlatformTesting::ScriptedAnswer answer = kordqfuzz::AnswerFromPart(parts[0]);
  const KorUnicodeString service =
      parts.size() > 1 ? KorUnicodeString(parts[1].data(), parts[1].size()) : KorUnicodeString();

  std::string url;
  kordqfuzz::Router router;
  router.Route("/login", [&](const KorPlatformTesting::SentRequest& request) {
    url = request.url;
    return answer;
  });
  router.Install();

  KorUnicodeString ticket("unchanged");
  const KorHRESULT rc =
      KorDQSustainabilityToolbox::GetLoginTicket(KorUnicodeString(kordqfuzz::kBase) + "/login", service, ticket);
  KORDQ_FUZZ_CHECK(router.Calls("/login") == 1);
  KORDQ_FUZZ_CHECK(url.ends_with("action=get_auth_params"));

  // What the library received: the body as text (cut at a zero byte, invalid UTF-8 replaced).
  const std::string received = KorUnicodeString(answer.body.data(), answer.body.size()).Utf8();
  bool isJson = false;
  const boost::json::value parsed =
      answer.transportError < 0 ? boost::json::value() : kordqfuzz::ParseJson(received, isJson);
  const boost::json::value* lt = isJson && parsed.is_object() ? parsed.get_object().if_contains("lt") : nullptr;
  if (lt && lt->is_string()) {
    KORDQ_FUZZ_CHECK(rc >= 0);
    const std::string expected(lt->get_string().data(), lt->get_string().size());
    KORDQ_FUZZ_CHECK(ticket.Utf8() == expected.substr(0, expected.find('\0')));
  } else {
    KORDQ_FUZZ_CHECK(rc < 0);
    KORDQ_FUZZ_CHECK(ticket == "unchanged");
  }

  // A ticket long enough to be told apart from the request's own texts appears in no trace line.
  // The fixed texts of the exchange's lines are set aside first: a ticket may happen to be a piece
  // of one of them ("tResult done"), which is no leak.
  static const char* const kFixedTexts[] = {"[D] KorDQSustainabilityAsyncTaskCB init ",
                                            "[D] Task completed ",
                                            "[D] KorDQSustainabilityAsyncTaskCB getResult done ",
                                            "[D] KorDQSustainabilityAsyncTaskCB getResult ",
                                            "[D] KorDQSustainabilityAsyncTaskCB Build buffer ",
                                            "[D] bufferSize",
                                            "[D] KorDQSustainabilityAsyncTaskCB  GetStatus ",
                                            "[D] KorDQSustainabilityAsyncTaskCB  GetAnswer ",
                                            "[D] KorDQSustainabilityAsyncTaskCB  OnTaskProgressed ",
                                            "[D] Login ticket ********"};
  const std::string& secret = ticket.Utf8();
  // A ticket that holds the mask's own '*' can be read off masked lines ("Login ******** *******"),
  // so it is not told apart from them and is not looked for.
  const bool notToldApart = secret.find('*') != std::string::npos;
  if (rc >= 0 && secret.size() >= 6 && url.find(secret) == std::string::npos && !notToldApart) {
    for (const std::string& line : KorPlatformTesting::TraceLines()) {
      std::string rest = line;
      for (const char* fixed : kFixedTexts) {
        if (line.rfind(fixed, 0) == 0) {
          rest = line.substr(std::char_traits<char>::length(fixed));
          break;
        }
      }
      KORDQ_FUZZ_CHECK(rest.find(secret) == std::string::npos);
    }
  }
  kordqfuzz::EndOfInput();
  return 0;
}
