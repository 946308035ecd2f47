// KorDQSustainabilityWebserviceClient: the abstract base of the clients of the KPI core web
// service. A client owns the connector its requests go through (made by the default
// constructor; null when that allocation failed). Copies share the connector, each with a
// reference of its own. A component; one thread at a time.
#ifndef KorDQSustainabilityWebserviceClient_h
#define KorDQSustainabilityWebserviceClient_h

#include "KorDQSustainabilityComponent.h"
#include "KorUnicodeString.h"

class KorDQSustainabilityConnector;
class KorDQSustainabilityRequestPayload;
class KorDQSustainabilityWebserviceResult;

class KORDQ_API KorDQSustainabilityWebserviceClient : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityWebserviceClient)
 public:
  KorDQSustainabilityWebserviceClient();
  KorDQSustainabilityWebserviceClient(const KorDQSustainabilityWebserviceClient& other);
  KorDQSustainabilityWebserviceClient& operator=(const KorDQSustainabilityWebserviceClient& other);
  ~KorDQSustainabilityWebserviceClient() override;

  // Runs the server processor `processorName` with the payload; the answer goes to `result`.
  virtual KorHRESULT SendRequest(const KorUnicodeString& processorName, KorDQSustainabilityRequestPayload*& payload,
                                 KorDQSustainabilityWebserviceResult*& result) = 0;
  // Lends the client's connector (no new reference; null when it has none). Returns 0.
  virtual KorHRESULT GetConnector(KorDQSustainabilityConnector*& connector);

 protected:
  KorOwned<KorDQSustainabilityConnector> connector_;
};

#endif
