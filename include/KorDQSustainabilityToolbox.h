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
  // A character beyond ASCII gives one escape per byte of its UTF-8 form, not one per character.
  static KorHRESULT EncodeURI(const KorUnicodeString& input, KorUnicodeString& output);

  static KorHRESULT GetTavrelAndTenant(KorUnicodeString& tavrelUrl, KorUnicodeString& tenant);
  static KorHRESULT GetUserId(KorUnicodeString& userId);
  static KorHRESULT GetSecurityContext(KorUnicodeString& context);  // bare "role.org.space"

  static KorHRESULT GetAdminPreference(KorUnicodeString& location);
  // The controller URL is a server's: one without a scheme is made an http one; one with a
  // scheme other than http or https, or starting with "/", is refused (traced, `controllerUrl` kept).
  static KorHRESULT ExtractZandoreUrlFromAdminPref(const KorUnicodeString& location, KorUnicodeString& controllerUrl);
  static KorHRESULT GetArdentisUrl(KorUnicodeString& url);
  // The KPI client web service: below the analytics service (cloud) or the controller that
  // the administration preferences name (on premises). Without a usable controller URL there
  // (see ExtractZandoreUrlFromAdminPref), both fail with KOR_E_FAIL and leave their argument as
  // it was, instead of taking the service path alone for a URL.
  static KorHRESULT GetArdentisCoreWebserviceUrl(KorUnicodeString& url);
  // That URL's host (and port), without scheme, service path or userinfo.
  static KorHRESULT GetForwardedHost(KorUnicodeString& host);

  static KorHRESULT GetTavrelLoginTicket(KorUnicodeString& ticket, KorUnicodeString& second);
  // A request that cannot be made for want of memory gives KOR_E_OUTOFMEMORY, not KOR_E_FAIL.
  static KorHRESULT GetLoginTicket(const KorUnicodeString& loginServiceUrl, const KorUnicodeString& service,
                                   KorUnicodeString& ticket);
  static KorHRESULT GetKeyhallLoginTicket(const KorUnicodeString& service, KorUnicodeString& ticket);

  // One request to `url`, waited for. `headers` may be null. The callback receives the
  // answer and the success flag (HTTP status 0 or 200). Returns 1 when the task ran, else the
  // platform's negative code.
  // Data sent without header lines (or without a Content-Type line) goes with the line
  // "Content-Type: application/x-www-form-urlencoded", which libcurl adds.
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
