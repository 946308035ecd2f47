#include "KorDQSustainabilityWebserviceRCClient.h"

#include <chrono>
#include <string>
#include <string_view>

#include "KorAsyncHttpRequest.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorOmxJsonMembers.h"
#include "KorOmxJsonObject.h"
#include "KorOmxUTF8String.h"
#include "internal/KorDQSustainabilityExchange.h"
#include "internal/KorDQSustainabilityFailures.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityPolling.h"
#include "internal/KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceRCClient, KorDQSustainabilityWebserviceClient)

namespace {

constexpr std::chrono::milliseconds kPollInterval{5000};
constexpr const char* kPollOperation = "KorDQSustainabilityWebserviceRCClient";

// Whether the server is still working on the computation, judged from one answer. An answer
// that is not a JSON object reads as one without members, so it ends the call.
// The members are only scanned, not built into a document: every answer of a poll goes
// through here.
bool StillLoading(const KorUnicodeString& answer) {
  KorOmxJsonMembers json;
  // Out of memory is no answer that ends the computation.
  kdq::internal::ThrowIfOutOfMemory(json.Load(KorOmxUTF8String(answer)));
  // The text of a string member as the object would give it: empty when absent or not a
  // string, cut at a zero byte.
  auto text = [&json](std::string_view name) {
    for (const KorOmxJsonMember& m : json)
      if (m.name == name) return m.text.substr(0, m.text.find('\0'));
    return std::string_view();
  };
  // A named server means the computation was handed on and is still running there.
  if (!text("serverName").empty()) return true;
  const std::string_view found = text("status");
  KorUnicodeString status(found.data(), found.size());
  status.ToLower();
  return status == "loading" || status == "queued";
}

// The polling loop, on objects that are all present. Every iteration, the last one included,
// ends with the wait; without a policy there is no limit: only the answer or a failed status
// ends it. A policy may end it sooner: cancelled or past its deadline before an exchange
// (the result then keeps the last answer, if there was one), or after too many failed
// exchanges in a row (at once, with that exchange's code).
KorHRESULT Poll(KorDQSustainabilityWebserviceRCClient& client, KorDQSustainabilityConnector*& connector,
                KorDQSustainabilityRequestPayload& payload, KorDQSustainabilityAsyncTaskCB*& callback,
                KorDQSustainabilityWebserviceResult& result, const KorDQSustainabilityPollPolicy& policy) {
  kdq::internal::PollControl control(policy);
  KorHRESULT rc = KOR_E_FAIL;
  KorUnicodeString answer;
  bool goOn = true;
  int iteration = 1;
  while (goOn) {
    if (const KorHRESULT stop = control.BeforeExchange(); stop < 0) {
      if (iteration > 1) result.SetResult(answer);
      return stop;
    }
    KorUnicodeString number;
    number.BuildFromNum(iteration, "%d");
    payload.SetElement("iteration", number.ConvertToChar());

    rc = client.SendRequest(connector, payload.toString(), callback);
    // An answer lost for want of memory ends the call: it is no answer that ends polling.
    if (kdq::internal::CallbackAnswer::OutOfMemory(*callback)) kdq::internal::ThrowOutOfMemory();
    const bool succeeded = callback->GetStatus();
    answer = callback->GetAnswer();

    // A first answer may be empty while the server sets the computation up.
    goOn = answer.IsEmpty() ? iteration == 1 : StillLoading(answer);
    // A task that did not run leaves the previous flag in the callback: its code tells.
    if (control.CountExchange(rc < 0 || !succeeded)) break;

    const int sent = iteration;
    if (iteration == 1) iteration = 2;  // the second iteration sends 3
    kdq::internal::NotifyPoll(kPollOperation, sent);
    control.Wait(kPollInterval);
    ++iteration;
    if (!succeeded) break;
  }
  result.SetResult(answer);
  return rc;
}

}  // namespace

KorDQSustainabilityWebserviceRCClient::KorDQSustainabilityWebserviceRCClient() = default;

KorDQSustainabilityWebserviceRCClient::KorDQSustainabilityWebserviceRCClient(
    const KorDQSustainabilityWebserviceRCClient& other)
    : KorDQSustainabilityWebserviceClient(other) {}

KorDQSustainabilityWebserviceRCClient& KorDQSustainabilityWebserviceRCClient::operator=(
    const KorDQSustainabilityWebserviceRCClient& other) {
  KorDQSustainabilityWebserviceClient::operator=(other);
  return *this;
}

KorDQSustainabilityWebserviceRCClient::~KorDQSustainabilityWebserviceRCClient() = default;

void KorDQSustainabilityWebserviceRCClient::SetPollPolicy(const KorDQSustainabilityPollPolicy& policy) {
  pollPolicy_ = policy;
}

KorHRESULT KorDQSustainabilityWebserviceRCClient::SendRequest(const KorUnicodeString& processorName,
                                                              KorDQSustainabilityRequestPayload*& payload,
                                                              KorDQSustainabilityWebserviceResult*& result) {
  return kdq::internal::Guarded([&] {
    KorDQSustainabilityConnector* connector = nullptr;
    const KorHRESULT rc = GetConnector(connector);
    if (rc < 0) return rc;
    if (!connector || !payload) return KOR_E_FAIL;
    // Its default fields (user, server, ticket) could not be made: not a request to send.
    if (payload->incomplete_) return KOR_E_OUTOFMEMORY;

    const KorUnicodeString requestId = kdq::internal::NewRequestId();
    payload->SetElement("processorName", processorName.ConvertToChar());
    payload->SetElement("type", "RecurrentCall");
    payload->SetElement("requestID", requestId.ConvertToChar());
    payload->SetElement("iteration", "1");
    payload->SetElement("cache", "-1");

    const KorOwned<KorDQSustainabilityAsyncTaskCB> owned(new KorDQSustainabilityAsyncTaskCB());
    if (!owned || !result) return KOR_E_FAIL;
    KorDQSustainabilityAsyncTaskCB* callback = owned.get();
    return Poll(*this, connector, *payload, callback, *result, pollPolicy_);
  });
}

KorHRESULT KorDQSustainabilityWebserviceRCClient::GetAdvancement(KorDQSustainabilityConnector*& connector,
                                                                 KorDQSustainabilityRequestPayload*& payload,
                                                                 KorDQSustainabilityAsyncTaskCB*& callback,
                                                                 KorDQSustainabilityWebserviceResult*& result) {
  return kdq::internal::Guarded([&] {
    if (!connector || !payload || !callback || !result) return KOR_E_FAIL;
    return Poll(*this, connector, *payload, callback, *result, pollPolicy_);
  });
}

KorHRESULT KorDQSustainabilityWebserviceRCClient::SendRequest(KorDQSustainabilityConnector*& connector,
                                                              const KorUnicodeString& data,
                                                              KorDQSustainabilityAsyncTaskCB*& callback) {
  return kdq::internal::Guarded([&] {
    if (!connector) return kdq::internal::ReportedFailure(KOR_E_UNEXPECTED);
    KorUnicodeString endpoint;
    KorHRESULT rc = connector->GetCoreWebServiceEndPoint(endpoint);
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    if (endpoint.IsEmpty()) return kdq::internal::ReportedFailure(KOR_E_UNEXPECTED);

    KorDQSustainabilityRequestHeaders* headers = nullptr;
    rc = connector->GetHeaders(headers);
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    const KorAsyncHttpRequest::Params params =
        kdq::internal::RequestParams(KorDQSustainabilityToolbox::POST, endpoint,
                                     headers ? headers->toOmxArray() : KorOmxArray<KorUnicodeString>(), data);
    return kdq::internal::RunExchange(params, callback, true);
  });
}
