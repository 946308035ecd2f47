// KorDQSustainabilityWebServicesUtilities: the way in to the sustainability KPI services.
//
// The constructor finds, once, everything later calls need: the tenant and whether it is a
// cloud or an on-premise one, the PLM server, the user and the start-up ticket, the server
// URL below which resources are read, the KPI index URL and the error dictionary. It never
// fails: a step that fails leaves its setting empty and the calls that need it fail later; a
// discovery that runs out of memory leaves the KPI index URL empty, so that the processor calls
// report MissingKPIIndexUrl. Failures the knowledge engine must see are raised through
// KorDQSustainabilityErrorsManager; every operation also returns a result code (negative means
// failure; KOR_E_OUTOFMEMORY when memory ran out) and lets no exception out.
//
// Blocks the calling thread during each exchange and each polling wait. One thread at a time.
//
//   KorDQSustainabilityWebServicesUtilities* u = new KorDQSustainabilityWebServicesUtilities();
//   KorUnicodeString answer;
//   KorDQSustainabilityWebServicesUtilities::CallError err;
//   u->CallGetOskaMissingProcessor("Cars", "id1,id2", "GWP", answer, err);
//   u->Release();
#ifndef KorDQSustainabilityWebServicesUtilities_h
#define KorDQSustainabilityWebServicesUtilities_h

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KorDQSustainabilityComponent.h"
#include "KorDQSustainabilityPollPolicy.h"
#include "KorOmxJsonObject.h"
#include "KorUnicodeString.h"

class KORDQ_API KorDQSustainabilityWebServicesUtilities : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityWebServicesUtilities)
 public:
  enum RequestMode : int { POST = 0, GET = 1 };  // only 1 selects GET
  enum CallError : int { NoCallError = 0, MissingKPIIndexUrl = 1 };

  KorDQSustainabilityWebServicesUtilities();
  ~KorDQSustainabilityWebServicesUtilities() override;
  KorDQSustainabilityWebServicesUtilities(const KorDQSustainabilityWebServicesUtilities&) = delete;
  KorDQSustainabilityWebServicesUtilities& operator=(const KorDQSustainabilityWebServicesUtilities&) = delete;

  // Settings.
  KorHRESULT GetArdentisURL(KorUnicodeString& url);             // platform-instance lookup (cloud)
  KorHRESULT GetSecurityContext(KorUnicodeString& headerLine);  // "SecurityContext: ..."; 1
  KorHRESULT GetServerURL(KorUnicodeString& url);               // start-up argument "Url"; 1
  KorHRESULT GetTenant(KorUnicodeString& tenant);               // start-up argument "tenant"; 1

  // Read-only views of what the constructor found (for hosts that show it).
  bool IsCloudTenant() const noexcept { return cloud_; }
  const KorUnicodeString& KPIIndexURL() const noexcept { return kpiIndexUrl_; }
  const KorUnicodeString& ResourceServerURL() const noexcept { return serverUrl_; }
  const KorUnicodeString& TenantIdentifier() const noexcept { return tenant_; }

  // One request with whole header lines. An empty `headerLine1` is filled with the security
  // context line (kept by the caller). 1 when the answer came with HTTP status 0 or 200, else 0
  // (out of memory included), and then an empty answer.
  // A header line holding CR or LF, or without a colon after at least one byte, is refused
  // before anything is sent: 0 and an empty answer, exactly as for a failed exchange.
  KorHRESULT CallWebservice(const KorUnicodeString& url, RequestMode mode, KorUnicodeString& headerLine1,
                            const KorUnicodeString& headerLine2, const KorUnicodeString& data,
                            KorUnicodeString& answer);
  KorHRESULT CallWebservice(const KorUnicodeString& url, RequestMode mode, KorUnicodeString& headerLine1,
                            const KorUnicodeString& data, KorUnicodeString& answer);

  // Discovery. Each call repeats the whole of it and keeps nothing: the preferences file is read
  // again and, on premises, the controller asked again (RetrieveKorKPIIndexUrl calls
  // RetrieveZandorControllerURL once). The controller preference and the best server's name
  // come from servers: one without a scheme is made an http one; one with a scheme other than
  // http or https (a local file), or starting with "/", is refused and traced.
  KorHRESULT RetrieveZandorControllerURL(KorUnicodeString& url);
  KorHRESULT RetrieveKorKPIIndexUrl(KorUnicodeString& url);

  // Error dictionary.
  KorHRESULT RetrieveErrorDico();
  const KorOmxJsonObject& ErrorDictionary() const noexcept { return errorDico_; }
  KorHRESULT GetErrorMessageFromDico(const KorOmxJsonObject& errorEntry, KorUnicodeString& message);

  // Recurrent processor calls. Values go into the query as given: encode them first.
  KorHRESULT CallGetOskaMissingProcessor(const KorUnicodeString& domain, const KorUnicodeString& physicalIds,
                                         const KorUnicodeString& metrics, KorUnicodeString& answer, CallError& error);
  KorHRESULT CallGetOskaMissingProcessor(KorUnicodeString& query, KorUnicodeString& answer, CallError& error);
  KorHRESULT CallGetOskaMetricsOverProcessor(const KorUnicodeString& domain, const KorUnicodeString& physicalIds,
                                             const KorUnicodeString& metrics, const KorUnicodeString& compare,
                                             const KorUnicodeString& compareTo, const KorUnicodeString& tolerance,
                                             KorUnicodeString& answer, CallError& error);
  KorHRESULT CallGetOskaMetricsOverProcessor(KorUnicodeString& query, KorUnicodeString& answer, CallError& error);
  // Appends the user, server and ticket fields, their values percent-encoded once. Returns 0.
  // The server is the Tavrel URL without "/quenda", with ":443" only when it names no port;
  // neither it nor "urlTavrel" carries the Tavrel URL's userinfo.
  KorHRESULT AddUserInfo(KorUnicodeString& query);
  // Bounds for the polling of the four processor calls (see the policy's header): a call
  // ended by it returns KOR_E_CANCELLED or KOR_E_DEADLINE and raises nothing. The default
  // policy sets none.
  void SetPollPolicy(const KorDQSustainabilityPollPolicy& policy);

  // Formula KPIs and ROs: `query` is glued to the resource path as given ("?..." included).
  KorHRESULT CallFetchFormulaKPIAndROWebservice(const KorUnicodeString& query, KorUnicodeString& answer);

  // Metrics of a cockpit, from a cache filled by the first call.
  KorHRESULT GetCockpitMetrics(const KorUnicodeString& cockpitName, std::vector<KorUnicodeString>& metrics);

  // Metric display names. `cache` belongs to the caller: empty, it is filled from the
  // resource; holding a value, it is only read. Empty it to read the resource again.
  KorHRESULT GetSustainabilityNLSReference(KorUnicodeString& content);
  KorHRESULT GetMetricNLS(KorUnicodeString& unused, const KorUnicodeString& displayText, KorUnicodeString& result,
                          std::optional<KorOmxJsonObject>& cache);

 private:
  void Discover();
  KorHRESULT ProcessorCall(bool metricsOver, KorUnicodeString& query, KorUnicodeString& answer, CallError& error);
  KorHRESULT PollProcessor(bool metricsOver, KorUnicodeString& query, KorUnicodeString& answer, bool& answered,
                           CallError& error);
  static void Raise(const char* key);

  std::map<KorUnicodeString, std::vector<KorUnicodeString>> cockpitCache_;
  bool cloud_ = false;
  KorUnicodeString tenant_;
  KorUnicodeString tavrelUrl_;
  KorUnicodeString userId_;
  KorUnicodeString loginTicket_;
  KorOmxJsonObject errorDico_;
  KorUnicodeString serverUrl_;
  KorUnicodeString kpiIndexUrl_;
  KorDQSustainabilityPollPolicy pollPolicy_;
};

#endif
