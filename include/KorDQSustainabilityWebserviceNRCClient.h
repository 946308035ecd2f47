// KorDQSustainabilityWebserviceNRCClient: the non-recurrent-call client. Its SendRequest is
// not implemented and says so (KOR_E_NOTIMPL), touching nothing.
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
