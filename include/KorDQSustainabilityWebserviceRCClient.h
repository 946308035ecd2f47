// KorDQSustainabilityWebserviceRCClient: the recurrent-call client. SendRequest posts the
// payload with the protocol fields ("processorName", "type", "requestID", "iteration",
// "cache") to the connector's endpoint and posts it again, 5 seconds after each answer, while
// the answer's "status" is "loading" or "queued" (any case) or it names a "serverName". The
// last answer goes to the result. Blocks the calling thread throughout; unless the host sets
// a poll policy (SetPollPolicy) there is no overall time-out: the server decides when the
// computation ends. Out of memory, also an answer that arrives but cannot be kept, ends a call
// with KOR_E_OUTOFMEMORY and the result as it was; no exception leaves the client.
//
//   KorDQSustainabilityWebserviceRCClient* client = new KorDQSustainabilityWebserviceRCClient();
//   KorDQSustainabilityRequestPayload* payload = new KorDQSustainabilityRequestPayload();
//   KorDQSustainabilityWebserviceResult* result = new KorDQSustainabilityWebserviceResult();
//   if (client->SendRequest("GetOskaMissing", payload, result) >= 0) use(result->GetResult());
//   result->Release(); payload->Release(); client->Release();
#ifndef KorDQSustainabilityWebserviceRCClient_h
#define KorDQSustainabilityWebserviceRCClient_h

#include "KorDQSustainabilityPollPolicy.h"
#include "KorDQSustainabilityWebserviceClient.h"

class KorDQSustainabilityAsyncTaskCB;

class KORDQ_API KorDQSustainabilityWebserviceRCClient : public KorDQSustainabilityWebserviceClient {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityWebserviceRCClient)
 public:
  KorDQSustainabilityWebserviceRCClient();
  KorDQSustainabilityWebserviceRCClient(const KorDQSustainabilityWebserviceRCClient& other);
  KorDQSustainabilityWebserviceRCClient& operator=(const KorDQSustainabilityWebserviceRCClient& other);
  ~KorDQSustainabilityWebserviceRCClient() override;

  KorHRESULT SendRequest(const KorUnicodeString& processorName, KorDQSustainabilityRequestPayload*& payload,
                         KorDQSustainabilityWebserviceResult*& result) override;
  // The polling loop alone, on objects the caller supplies; only "iteration" is added.
  KorHRESULT GetAdvancement(KorDQSustainabilityConnector*& connector, KorDQSustainabilityRequestPayload*& payload,
                            KorDQSustainabilityAsyncTaskCB*& callback, KorDQSustainabilityWebserviceResult*& result);
  // One POST of `data` to the connector's endpoint with its headers.
  KorHRESULT SendRequest(KorDQSustainabilityConnector*& connector, const KorUnicodeString& data,
                         KorDQSustainabilityAsyncTaskCB*& callback);

  // Bounds for the polling of SendRequest and GetAdvancement (see the policy's header). The
  // default policy sets none. Not copied by copy construction or assignment.
  void SetPollPolicy(const KorDQSustainabilityPollPolicy& policy);

 private:
  KorDQSustainabilityPollPolicy pollPolicy_;
};

#endif
