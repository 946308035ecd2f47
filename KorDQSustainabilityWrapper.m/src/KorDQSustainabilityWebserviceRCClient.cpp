#include "KorDQSustainabilityWebserviceRCClient.h"

#include <string>

#include "KorAsyncHttpRequest.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "internal/KorDQSustainabilityExchange.h"
#include "internal/KorDQSustainabilityFailures.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityPolling.h"
#include "internal/KorDQSustainabilityRegistration.h"
#include "internal/KorDQSustainabilitySchedules.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceRCClient, KorDQSustainabilityWebserviceClient)

namespace {

constexpr const char* kPollOperation = "KorDQSustainabilityWebserviceRCClient";

// The polling loop, on objects that are all present. Every iteration, the last one included,
// ends with the wait; without a policy there is no limit: only the answer or a failed status
// ends it. A policy may end it sooner: cancelled or past its deadline before an exchange
// (the result then keeps the last answer, if there was one), or after too many failed
// exchanges in a row (at once, with that exchange's code).
KorHRESULT Poll(KorDQSustainabilityWebserviceRCClient& client, KorDQSustainabilityConnector*& connector,
                KorDQSustainabilityRequestPayload& payload, KorDQSustainabilityAsyncTaskCB*& callback,
                KorDQSustainabilityWebserviceResult& result, const KorDQSustainabilityPollPolicy& policy) {
  const kdq::internal::RecurrentCallSchedule schedule;
  kdq::internal::PollControl control(policy);
  KorHRESULT rc = KOR_E_FAIL;
  KorUnicodeString answer;
  for (int step = schedule.firstStep;; ++step) {
    if (const KorHRESULT stop = control.BeforeExchange(); stop < 0) {
      if (step != schedule.firstStep) result.SetResult(answer);
      return stop;
    }
    const int sent = schedule.Number(step);
    KorUnicodeString number;
    number.BuildFromNum(sent, "%d");
    payload.SetElement("iteration", number.ConvertToChar());

    rc = client.SendRequest(connector, payload.toString(), callback);
    // An answer lost for want of memory ends the call: it is no answer that ends polling.
    if (kdq::internal::CallbackAnswer::OutOfMemory(*callback)) kdq::internal::ThrowOutOfMemory();
    const bool succeeded = callback->GetStatus();
    answer = callback->GetAnswer();

    const kdq::internal::PollDecision next = schedule.Decide(answer, step);
    // A task that did not run leaves the previous flag in the callback: its code tells.
    if (control.CountExchange(rc < 0 || !succeeded)) break;
    if (next == kdq::internal::PollDecision::kDoneNow) break;

    kdq::internal::NotifyPoll(kPollOperation, sent);
    control.Wait(schedule.Wait(step));
    // A failed status ends the loop as a done answer does, after the wait.
    if (!succeeded || next != kdq::internal::PollDecision::kGoOn) break;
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
