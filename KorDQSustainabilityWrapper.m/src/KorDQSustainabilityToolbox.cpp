#include "KorDQSustainabilityToolbox.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "KorAdpPublicSecurityServices.h"
#include "KorAsyncHttpRequest.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorOmxJsonObject.h"
#include "KorOmxUTF8String.h"
#include "KorSecretMask.h"
#include "KorString.h"
#include "KorTrace.h"
#include "KorUnicodeChar.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTenantData.h"
#include "internal/KorDQSustainabilityExchange.h"
#include "internal/KorDQSustainabilityFailures.h"
#include "internal/KorDQSustainabilityFileReader.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityPolling.h"
#include "internal/KorDQSustainabilityPreferences.h"
#include "internal/KorDQSustainabilityRegistration.h"
#include "internal/KorDQSustainabilityServiceConstants.h"
#include "internal/KorDQSustainabilityTraceLines.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityToolbox, KorBaseUnknown)

KorDQSustainabilityToolbox::KorDQSustainabilityToolbox() = default;
KorDQSustainabilityToolbox::KorDQSustainabilityToolbox(const KorDQSustainabilityToolbox& other) = default;
KorDQSustainabilityToolbox& KorDQSustainabilityToolbox::operator=(const KorDQSustainabilityToolbox& other) = default;
KorDQSustainabilityToolbox::~KorDQSustainabilityToolbox() = default;

// ---------------------------------------------------------------------------------------------
// One synchronous exchange.

KorHRESULT KorDQSustainabilityToolbox::SendRequest(const KorUnicodeString& url, RequestMode mode,
                                                   KorDQSustainabilityRequestHeaders*& headers,
                                                   const KorUnicodeString& data,
                                                   KorDQSustainabilityAsyncTaskCB*& callback) {
  return kdq::internal::Guarded([&] {
    return kdq::internal::RunExchange(
        kdq::internal::RequestParams(mode, url, headers ? headers->toOmxArray() : KorOmxArray<KorUnicodeString>(),
                                     data),
        callback, true);
  });
}

KorHRESULT KorDQSustainabilityToolbox::SendRequest(KorDQSustainabilityConnector*& connector,
                                                   const KorUnicodeString& data,
                                                   KorDQSustainabilityAsyncTaskCB*& callback) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString url;
    KorDQSustainabilityRequestHeaders* headers = nullptr;
    if (!connector) return KOR_E_FAIL;
    connector->GetCoreWebServiceEndPoint(url);
    connector->GetHeaders(headers);
    return SendRequest(url, POST, headers, data, callback);
  });
}

void KorDQSustainabilityToolbox::SetPollObserver(PollObserver observer, void* context) {
  kdq::internal::SetPollObserver(observer, context);
}

// ---------------------------------------------------------------------------------------------
// URL encoding.

namespace {
KorHRESULT AppendEncoded(const KorUnicodeString& input, KorUnicodeString& output) {
  if (input.IsEmpty()) return KOR_S_TRUE;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const KorUnicodeChar kKept[] = {KorUnicodeChar('-'), KorUnicodeChar('_'), KorUnicodeChar('.'), KorUnicodeChar('~')};
  std::string encoded;
  encoded.reserve(static_cast<std::size_t>(input.GetLengthInByte()) * 3);
  // Walking the UTF-8 bytes: an ASCII character is one byte, and a character beyond ASCII is
  // written as the escapes of each byte of its UTF-8 form (a single narrow escape would lose it).
  for (const char byte : input.Utf8()) {
    const KorUnicodeChar c(byte);
    bool kept = false;
    if (c.IsAscii()) {
      kept = c.IsAlnum() != 0;
      for (const KorUnicodeChar& k : kKept) kept = kept || c == k;
    }
    if (kept) {
      encoded.push_back(byte);
    } else {
      const auto b = static_cast<unsigned char>(byte);
      encoded.push_back('%');
      encoded.push_back(kDigits[b / 16]);
      encoded.push_back(kDigits[b % 16]);
    }
  }
  // One append at the end: a failure leaves the output as it was.
  output += KorUnicodeString(std::string_view(encoded));
  return KOR_S_TRUE;
}
}  // namespace

KorHRESULT KorDQSustainabilityToolbox::EncodeURI(const KorUnicodeString& input, KorUnicodeString& output) {
  return kdq::internal::Guarded([&] { return AppendEncoded(input, output); });
}

// ---------------------------------------------------------------------------------------------
// Tenant, user and security context.

KorHRESULT KorDQSustainabilityToolbox::GetTavrelAndTenant(KorUnicodeString& tavrelUrl, KorUnicodeString& tenant) {
  return kdq::internal::Guarded([&] {
    QelSysTenantData data;
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(QelSysGetCurrentTenantData(data));
    if (rc < 0) return rc;
    tavrelUrl = std::move(data.TavrelUrl);
    tenant = std::move(data.TenantId);
    kdq::internal::Trace("[D] GetTavrelAndTenant url = ", tavrelUrl, " tenant = ", tenant);
    return rc;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetUserId(KorUnicodeString& userId) {
  return kdq::internal::Guarded([&] {
    KorString first, second, third, fourth;
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(
        KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth));
    userId = KorUnicodeString(first.CastToCharPtr());
    return rc;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetSecurityContext(KorUnicodeString& context) {
  return kdq::internal::Guarded([&] {
    KorString first, second, third, fourth;
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(
        KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth));
    if (fourth.IsEmpty() || second.IsEmpty() || third.IsEmpty()) {
      kdq::internal::Trace("[E] Cannot retrieve security context");
      return KOR_E_FAIL;
    }
    std::string joined;
    joined.append(fourth.str()).append(1, '.').append(second.str()).append(1, '.').append(third.str());
    context = KorUnicodeString(joined.c_str());
    kdq::internal::Trace("[D] Security context ", context);
    return rc;
  });
}

// ---------------------------------------------------------------------------------------------
// Administration preferences and service URLs.

namespace {
bool IsOnPremise(KorUnicodeString tenant) {
  tenant.ToLower();
  return tenant == kdq::internal::kOnPremiseTenant;
}

// The client web service below the controller, as it stands in place of the analytics
// service's path in a cloud tenant's URL.
KorUnicodeString ControllerServicePath() {
  return KorUnicodeString(kdq::internal::kControllerPath) + kdq::internal::kClientWebServicePath;
}

}  // namespace

KorHRESULT KorDQSustainabilityToolbox::GetAdminPreference(KorUnicodeString& location) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString tavrelUrl, tenant;
    const KorHRESULT rc = GetTavrelAndTenant(tavrelUrl, tenant);
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    location = tavrelUrl + kdq::internal::kAdminPreferencesPath;
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityToolbox::ExtractZandoreUrlFromAdminPref(const KorUnicodeString& location,
                                                                      KorUnicodeString& controllerUrl) {
  return kdq::internal::Guarded([&] {
    std::string text;
    bool haveText = false;
    KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(kdq::internal::ReadWholeFile(location, text, haveText));
    if (haveText && !text.empty()) {
      // From here on the operation's code is the parse code.
      KorUnicodeString found;
      if (kdq::internal::FindControllerPreference(text, found, rc)) controllerUrl = std::move(found);
      kdq::internal::ThrowIfOutOfMemory(rc);
    }
    return rc;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetArdentisUrl(KorUnicodeString& url) {
  return kdq::internal::Guarded([&] {
    QelSysTenantData data;
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(QelSysGetCurrentTenantData(data));
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    url = std::move(data.ArdentisUrl);
    if (url.IsEmpty()) return kdq::internal::ReportedFailure(KOR_E_UNEXPECTED);
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetArdentisCoreWebserviceUrl(KorUnicodeString& url) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString tavrelUrl, tenant;
    KorHRESULT rc = GetTavrelAndTenant(tavrelUrl, tenant);
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    if (IsOnPremise(tenant)) {
      KorUnicodeString location;
      rc = GetAdminPreference(location);
      if (rc < 0) return kdq::internal::ReportedFailure(rc);
      KorUnicodeString controllerUrl;
      rc = ExtractZandoreUrlFromAdminPref(location, controllerUrl);
      if (rc < 0) return kdq::internal::ReportedFailure(rc);
      // Without a controller the service path alone would be taken for a URL and requests
      // would go to a path: that is a failure, not an endpoint.
      if (controllerUrl.IsEmpty()) {
        kdq::internal::Trace("[E] No controller URL in the administration preferences");
        return kdq::internal::ReportedFailure(KOR_E_FAIL);
      }
      url = controllerUrl + kdq::internal::kClientWebServicePath;
      return KOR_S_OK;
    }
    KorUnicodeString ardentisUrl;
    rc = GetArdentisUrl(ardentisUrl);
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    ardentisUrl.ReplaceAll(kdq::internal::kArdentisPath, ControllerServicePath());
    url = std::move(ardentisUrl);
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetForwardedHost(KorUnicodeString& host) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString url;
    const KorHRESULT rc = GetArdentisCoreWebserviceUrl(url);
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    url.ReplaceAll(ControllerServicePath(), "");
    url = KorUnicodeString(KorSecretStripUserinfo(url.Utf8()));  // a host name, never a password
    // A URL without a scheme keeps its text: there is nothing to cut before the host.
    const int scheme = url.SearchSubString("://", 0, KorUnicodeString::Forward);
    if (scheme >= 0) url.Remove(0, scheme + 3);
    host = std::move(url);
    return KOR_S_TRUE;
  });
}

// ---------------------------------------------------------------------------------------------
// Login tickets.

KorHRESULT KorDQSustainabilityToolbox::GetTavrelLoginTicket(KorUnicodeString& ticket, KorUnicodeString& second) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString tavrelUrl, tenant, userId, dropped, gotTicket, gotSecond;
    GetTavrelAndTenant(tavrelUrl, tenant);
    GetUserId(userId);
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(
        QelSysGetLoginTicketAuth(tavrelUrl, userId, "preferred", tenant, gotTicket, gotSecond, dropped));
    // Both outputs or neither: what the platform left in them on a failure is passed on too.
    ticket = std::move(gotTicket);
    second = std::move(gotSecond);
    return rc;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetLoginTicket(const KorUnicodeString& loginServiceUrl,
                                                      const KorUnicodeString& service, KorUnicodeString& ticket) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString url = loginServiceUrl + kdq::internal::kLoginPath;
    // The service goes in as given: callers pass a service name, not free text.
    if (service.GetLengthInChar() > 0) url += "service=" + service + "&";
    url += "action=get_auth_params";

    const KorOwned<KorDQSustainabilityRequestHeaders> ownedHeaders(new KorDQSustainabilityRequestHeaders());
    const KorOwned<KorDQSustainabilityAsyncTaskCB> ownedCallback(new KorDQSustainabilityAsyncTaskCB());
    if (!ownedHeaders || !ownedCallback) return KOR_E_OUTOFMEMORY;
    KorDQSustainabilityRequestHeaders* headers = ownedHeaders.get();
    KorDQSustainabilityAsyncTaskCB* callback = ownedCallback.get();
    headers->SetHeader(kdq::internal::kContentTypeHeader, "application/json");
    const KorHRESULT sent =
        kdq::internal::ThrowIfOutOfMemory(SendRequest(url, GET, headers, KorUnicodeString(), callback));
    // An answer lost for want of memory is not an answer without a ticket.
    if (kdq::internal::CallbackAnswer::OutOfMemory(*callback)) kdq::internal::ThrowOutOfMemory();
    // Only the answer counts: a login service may send the ticket with an error status. The
    // callback is not read again: its answer is taken, not copied.
    const KorUnicodeString answer = kdq::internal::CallbackAnswer::Take(*callback);
    if (sent < 0 || answer.IsEmpty()) return KOR_E_FAIL;

    KorOmxJsonObject json;
    if (kdq::internal::ThrowIfOutOfMemory(json.LoadFromString(KorOmxUTF8String(answer))) < 0) return KOR_E_FAIL;
    KorUnicodeString found;
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(json.GetString("lt", found));
    if (!found.IsEmpty()) KorTraceAddSecret(found.Utf8());  // no trace line may show it from now on
    // The output only once the ticket is a secret of the trace: a failure before leaves it as it was.
    if (rc >= 0 || !found.IsEmpty()) ticket = std::move(found);
    kdq::internal::Trace("[D] Login ticket ", kdq::internal::kMask);
    return rc;
  });
}

KorHRESULT KorDQSustainabilityToolbox::GetKeyhallLoginTicket(const KorUnicodeString& service,
                                                             KorUnicodeString& ticket) {
  return kdq::internal::Guarded([&] {
    QelSysTenantData data;
    const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(QelSysGetCurrentTenantData(data));
    if (rc < 0) return kdq::internal::ReportedFailure(rc);
    return GetLoginTicket(data.LoginServiceUrl, service, ticket);
  });
}
