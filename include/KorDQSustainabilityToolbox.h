// KorDQSustainabilityToolbox: static operations that find the tenant, the PLM server, the
// user, the security context, login tickets and the KPI client web service, percent-encode
// URL parts, and send one HTTP request synchronously. Stateless; callable from any thread
// that may call the platform. No operation lets an exception out: one that runs out of memory
// returns KOR_E_OUTOFMEMORY and leaves its outputs as they were.
#ifndef KorDQSustainabilityToolbox_h
#define KorDQSustainabilityToolbox_h

#include "KorDQSustainabilityComponent.h"
#include "KorUnicodeString.h"

class KorDQSustainabilityAsyncTaskCB;
class KorDQSustainabilityConnector;
class KorDQSustainabilityRequestHeaders;

class KORDQ_API KorDQSustainabilityToolbox : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityToolbox)
 public:
  enum RequestMode : int { POST = 0, GET = 1 };  // only 1 selects GET

  KorDQSustainabilityToolbox();
  KorDQSustainabilityToolbox(const KorDQSustainabilityToolbox& other);
  KorDQSustainabilityToolbox& operator=(const KorDQSustainabilityToolbox& other);
  ~KorDQSustainabilityToolbox() override;

  // Appends the percent-encoding of `input` to `output`. Returns 1.
  static KorHRESULT EncodeURI(const KorUnicodeString& input, KorUnicodeString& output);

  static KorHRESULT GetTavrelAndTenant(KorUnicodeString& tavrelUrl, KorUnicodeString& tenant);
  static KorHRESULT GetUserId(KorUnicodeString& userId);
  static KorHRESULT GetSecurityContext(KorUnicodeString& context);  // bare "role.org.space"

  static KorHRESULT GetAdminPreference(KorUnicodeString& location);
  static KorHRESULT ExtractZandoreUrlFromAdminPref(const KorUnicodeString& location, KorUnicodeString& controllerUrl);
  static KorHRESULT GetArdentisUrl(KorUnicodeString& url);
  // The KPI client web service: below the analytics service (cloud) or the controller that
  // the administration preferences name (on premises). Without an http(s) controller URL
  // there, both fail with KOR_E_FAIL and leave their argument as it was.
  static KorHRESULT GetArdentisCoreWebserviceUrl(KorUnicodeString& url);
  static KorHRESULT GetForwardedHost(KorUnicodeString& host);

  static KorHRESULT GetTavrelLoginTicket(KorUnicodeString& ticket, KorUnicodeString& second);
  static KorHRESULT GetLoginTicket(const KorUnicodeString& loginServiceUrl, const KorUnicodeString& service,
                                   KorUnicodeString& ticket);
  static KorHRESULT GetKeyhallLoginTicket(const KorUnicodeString& service, KorUnicodeString& ticket);

  // One request to `url`, waited for. `headers` may be null. The callback receives the
  // answer and the success flag (HTTP status 0 or 200). Returns 1 when the task ran, else the
  // platform's negative code.
  static KorHRESULT SendRequest(const KorUnicodeString& url, RequestMode mode,
                                KorDQSustainabilityRequestHeaders*& headers, const KorUnicodeString& data,
                                KorDQSustainabilityAsyncTaskCB*& callback);
  // A POST of `data` to the connector's endpoint with its headers; KOR_E_FAIL for a null connector.
  static KorHRESULT SendRequest(KorDQSustainabilityConnector*& connector, const KorUnicodeString& data,
                                KorDQSustainabilityAsyncTaskCB*& callback);

  // Observer of the polling loops (recurrent calls and processor calls), for hosts that show
  // progress: called on the caller's thread before each wait with the iteration just made.
  // Null removes it. Not for use while a call is running on another thread.
  using PollObserver = void (*)(void* context, const char* operation, int iteration);
  static void SetPollObserver(PollObserver observer, void* context);
};

#endif
