// The recurrent-call loop over any sequence of answers: the input is the answers in turn
// (separated by 0x1E, each with an optional "!NNN " status or "!! " transport failure); once
// they run out the service says "done", so every run ends. Whatever the answers, the loop
// sends its iterations in order (1, then 3, 4, ...), waits 5 s after each request, and stops
// no later than the "done".
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"

namespace {
constexpr std::size_t kMaxAnswers = 32;
constexpr const char* kServicePath = "/ZandorController/Core/KPIClientWebService";

std::string Field(const std::string& body, const std::string& name) {
  std::size_t at = 0;
  while ((at = body.find(name + "=", at)) != std::string::npos) {
    if (at == 0 || body[at - 1] == '&') {
      const std::size_t value = at + name.size() + 1;
      return body.substr(value, body.find('&', value) - value);
    }
    at += name.size();
  }
  return "<none>";
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseCloudSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> answers = kordqfuzz::SplitParts(kordqfuzz::Bytes(data, size), kMaxAnswers);
  std::mutex mutex;
  std::vector<std::string> iterations;
  kordqfuzz::Router router;
  router.Route(kServicePath, [&](const KorPlatformTesting::SentRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t n = iterations.size();
    iterations.push_back(Field(request.postData, "iteration"));
    if (n < answers.size()) return kordqfuzz::AnswerFromPart(answers[n]);
    KorPlatformTesting::ScriptedAnswer done;
    done.body = R"({"status":"done"})";
    return done;
  });
  router.Install();

  auto* client = new KorDQSustainabilityWebserviceRCClient();
  KorDQSustainabilityRequestPayload* payload = new KorDQSustainabilityRequestPayload();
  KorDQSustainabilityWebserviceResult* result = new KorDQSustainabilityWebserviceResult();
  client->SendRequest("GetOskaMissing", payload, result);

  std::lock_guard<std::mutex> lock(mutex);
  KORDQ_FUZZ_CHECK(!iterations.empty());
  KORDQ_FUZZ_CHECK(iterations.size() <= answers.size() + 1);
  for (std::size_t i = 0; i < iterations.size(); ++i)
    KORDQ_FUZZ_CHECK(iterations[i] == std::to_string(i == 0 ? 1 : i + 2));
  const std::vector<long long>& waits = kordqfuzz::Waits();
  KORDQ_FUZZ_CHECK(waits.size() == iterations.size());
  for (long long w : waits) KORDQ_FUZZ_CHECK(w == 5000);
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(result->GetResult().Utf8()));

  result->Release();
  payload->Release();
  client->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
