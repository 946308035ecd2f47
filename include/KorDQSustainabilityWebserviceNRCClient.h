// KorDQSustainabilityWebserviceNRCClient: the non-recurrent-call client. Its SendRequest is
// not implemented and says so (KOR_E_NOTIMPL), touching nothing.
//
// Threads: SendRequest reads neither the client nor its arguments, so any thread may call it,
// on one client from several threads at once. Otherwise the base's rule holds: one client
// serves one thread at a time (copying from it, assigning to it). Copies may go to other
// threads: they share the connector through a reference counted atomically, but the connector
// itself (GetConnector) serves one thread at a time.
#ifndef KorDQSustainabilityWebserviceNRCClient_h
#define KorDQSustainabilityWebserviceNRCClient_h

#include "KorDQSustainabilityWebserviceClient.h"

class KORDQ_API KorDQSustainabilityWebserviceNRCClient : public KorDQSustainabilityWebserviceClient {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityWebserviceNRCClient)
 public:
  KorDQSustainabilityWebserviceNRCClient();
  KorDQSustainabilityWebserviceNRCClient(const KorDQSustainabilityWebserviceNRCClient& other);
  KorDQSustainabilityWebserviceNRCClient& operator=(const KorDQSustainabilityWebserviceNRCClient& other);
  ~KorDQSustainabilityWebserviceNRCClient() override;

  KorHRESULT SendRequest(const KorUnicodeString& processorName, KorDQSustainabilityRequestPayload*& payload,
                         KorDQSustainabilityWebserviceResult*& result) override;
};

#endif
