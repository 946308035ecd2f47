// KorDQSustainabilityConnector: the endpoint of one conversation with the KPI client web
// service and the headers every request of it sends ("Content-Type" form encoding, and
// "SecurityContext" when the user's context is known). Both are resolved from the
// environment when the connector is made; an endpoint that could not be found is looked for
// again on each GetCoreWebServiceEndPoint.
//
// A component: its creator (usually a web service client) releases it. Copies share the
// header set, each with a reference of its own. One thread at a time.
#ifndef KorDQSustainabilityConnector_h
#define KorDQSustainabilityConnector_h

#include "KorDQSustainabilityComponent.h"
#include "KorUnicodeString.h"

class KorDQSustainabilityRequestHeaders;

class KORDQ_API KorDQSustainabilityConnector : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityConnector)
 public:
  KorDQSustainabilityConnector();
  // A copy carries the endpoint and shares the header set, as assignment does.
  KorDQSustainabilityConnector(const KorDQSustainabilityConnector& other);
  KorDQSustainabilityConnector& operator=(const KorDQSustainabilityConnector& other);
  ~KorDQSustainabilityConnector() override;

  // The endpoint, empty when it cannot be found. Returns 1 (KOR_E_OUTOFMEMORY, the endpoint
  // untouched, when memory ran out).
  KorHRESULT GetCoreWebServiceEndPoint(KorUnicodeString& endpoint);
  // Lends the connector's own header set (no new reference; null when it has none). Returns 0.
  KorHRESULT GetHeaders(KorDQSustainabilityRequestHeaders*& headers);
  // Stores a header; KOR_E_FAIL without a header set.
  KorHRESULT SetHeader(const KorUnicodeString& name, const KorUnicodeString& value);

 private:
  // Resolves the endpoint and the context header; KOR_E_OUTOFMEMORY when memory ran out.
  KorHRESULT Resolve();

  KorUnicodeString endpoint_;
  KorOwned<KorDQSustainabilityRequestHeaders> headers_;
  bool unresolved_ = false;  // the last resolution ran out of memory: it is made again
};

#endif
