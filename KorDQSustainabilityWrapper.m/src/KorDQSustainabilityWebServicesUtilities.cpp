#include "KorDQSustainabilityWebServicesUtilities.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KorAdpPublicSecurityServices.h"
#include "KorAsyncHttpRequest.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityErrorsManager.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorGetNlsString.h"
#include "KorOmxJsonArray.h"
#include "KorOmxJsonFirstOf.h"
#include "KorOmxJsonMembers.h"
#include "KorOmxJsonObjectBuilder.h"
#include "KorQuilxToolsServices.h"
#include "KorSecretMask.h"
#include "KorString.h"
#include "QelSysJSON.h"
#include "QelSysTSGetArg.h"
#include "QelSysTenantData.h"
#include "internal/KorDQSustainabilityExchange.h"
#include "internal/KorDQSustainabilityFileReader.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityPolling.h"
#include "internal/KorDQSustainabilityPreferences.h"
#include "internal/KorDQSustainabilityRegistration.h"
#include "internal/KorDQSustainabilitySchedules.h"
#include "internal/KorDQSustainabilityServiceConstants.h"
#include "internal/KorDQSustainabilityTraceLines.h"
#include "internal/KorDQSustainabilityUrls.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebServicesUtilities, KorBaseUnknown)

namespace {

constexpr const char* kCatalogue = "SKorDQSustainabilityNLS";

KorUnicodeString StartupArgument(const char* name) {
  int position = 0;
  KorSysTSUnicodeString value;
  kdq::internal::ThrowIfOutOfMemory(QelSysTSGetArg(name, position, value));
  return KorUnicodeString(value.ConvertToChar());
}

KorUnicodeString Lower(KorUnicodeString s) { return std::move(s.ToLower()); }

}  // namespace

void KorDQSustainabilityWebServicesUtilities::Raise(const char* key) {
  const KorUnicodeString message = KorGetNlsString(kCatalogue, key);
  const KorDQSustainabilityErrorsManager error(message, KorBaseUnknown_var(), KorQuilErrorSeverity::Severity(0), " ",
                                               KorUnicodeString(" "));
  error.Throw();
}

// ---------------------------------------------------------------------------------------------
// Construction: the whole discovery, once.

KorDQSustainabilityWebServicesUtilities::KorDQSustainabilityWebServicesUtilities() {
  // A constructor has no code to return: a discovery that ran out of memory leaves the object
  // without a KPI index URL, so that the processor calls report MissingKPIIndexUrl.
  kdq::internal::GuardedHere([this] { Discover(); }, [this](bool) noexcept { kpiIndexUrl_ = KorUnicodeString(); });
}

void KorDQSustainabilityWebServicesUtilities::Discover() {
  QelSysTenantData tenantData;
  if (kdq::internal::ThrowIfOutOfMemory(QelSysGetCurrentTenantDataNoCAS(tenantData)) < 0) return;
  tenant_ = tenantData.TenantId;
  tavrelUrl_ = tenantData.TavrelUrl;

  // One position variable for the sequence, as the platform expects.
  int position = 0;
  KorSysTSUnicodeString user, ticket;
  kdq::internal::ThrowIfOutOfMemory(QelSysTSGetArg("User", position, user));
  kdq::internal::ThrowIfOutOfMemory(QelSysTSGetArg("Tk", position, ticket));
  userId_ = KorUnicodeString(user.ConvertToChar());
  loginTicket_ = KorUnicodeString(ticket.ConvertToChar());

  tenant_.ToLower();
  if (!tenant_.IsEmpty() && tenant_ != kdq::internal::kOnPremiseTenant) {
    cloud_ = true;
    GetArdentisURL(serverUrl_);
  } else {
    GetServerURL(serverUrl_);
  }
  RetrieveKorKPIIndexUrl(kpiIndexUrl_);
  RetrieveErrorDico();
}

KorDQSustainabilityWebServicesUtilities::~KorDQSustainabilityWebServicesUtilities() = default;

// ---------------------------------------------------------------------------------------------
// Settings.

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetArdentisURL(KorUnicodeString& url) {
  return kdq::internal::Guarded([&] {
    QelSysTenantData tenantData;
    if (kdq::internal::ThrowIfOutOfMemory(QelSysGetCurrentTenantDataNoCAS(tenantData)) < 0) return KOR_E_FAIL;
    const KorUnicodeString lowerTenant = Lower(tenantData.TenantId);
    if (lowerTenant.IsEmpty() || lowerTenant == kdq::internal::kOnPremiseTenant) return KOR_E_FAIL;
    cloud_ = true;

    KorUnicodeString contextLine;
    if (GetSecurityContext(contextLine) < 0 || contextLine.IsEmpty()) return KOR_E_FAIL;

    const KorUnicodeString requestUrl = tenantData.PlatformUrl + kdq::internal::kPlatformInstancePath + lowerTenant;
    KorUnicodeString answer;
    CallWebservice(requestUrl, GET, contextLine, KorUnicodeString(), KorUnicodeString(), answer);
    if (answer.IsEmpty()) return KOR_E_FAIL;

    KorOmxJsonObject instance;
    if (kdq::internal::ThrowIfOutOfMemory(instance.LoadFromString(KorOmxUTF8String(answer))) < 0) return KOR_E_FAIL;
    KorUnicodeString upperTenant = tenantData.TenantId;
    upperTenant.ToUpper();
    const KorOmxKeyString tenantKey(upperTenant);
    if (!instance.Has(tenantKey)) return KOR_E_FAIL;
    KorOmxJsonObject tenantEntry;
    if (kdq::internal::ThrowIfOutOfMemory(instance.GetJsonObject(tenantKey, tenantEntry)) < 0 ||
        !tenantEntry.Has("Ardentis"))
      return KOR_E_FAIL;
    KorOmxJsonObject serviceEntry;
    if (kdq::internal::ThrowIfOutOfMemory(tenantEntry.GetJsonObject("Ardentis", serviceEntry)) < 0 ||
        !serviceEntry.Has("url"))
      return KOR_E_FAIL;

    KorUnicodeString serviceUrl;
    kdq::internal::ThrowIfOutOfMemory(serviceEntry.GetString("url", serviceUrl));
    // A server's answer may name a web service, never a local file. (An empty text names
    // nothing and stays what it was: a success without a URL.)
    if (!serviceUrl.IsEmpty() && !kdq::internal::IsHttpUrl(serviceUrl.Utf8())) {
      kdq::internal::Trace("[E] Ardentis link ignored: not an http or https URL");
      return KOR_E_FAIL;
    }
    url = std::move(serviceUrl);
    kdq::internal::Trace("[D] Ardentis link ", url);
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetSecurityContext(KorUnicodeString& headerLine) {
  return kdq::internal::Guarded([&] {
    KorString first, second, third, fourth;
    kdq::internal::ThrowIfOutOfMemory(
        KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth));
    std::string line = "SecurityContext: ";
    line.append(fourth.CastToCharPtr())
        .append(".")
        .append(second.CastToCharPtr())
        .append(".")
        .append(third.CastToCharPtr());
    headerLine = KorUnicodeString(line.c_str());
    kdq::internal::Trace("[D] Security context ", headerLine);
    return KOR_S_TRUE;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetServerURL(KorUnicodeString& url) {
  return kdq::internal::Guarded([&] {
    url = StartupArgument("Url");
    kdq::internal::Trace("[D] Tavrel url ", url);
    return KOR_S_TRUE;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetTenant(KorUnicodeString& tenant) {
  return kdq::internal::Guarded([&] {
    tenant = StartupArgument("tenant");
    kdq::internal::Trace("[D] tenant ", tenant);
    return KOR_S_TRUE;
  });
}

// ---------------------------------------------------------------------------------------------
// The generic call.

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallWebservice(const KorUnicodeString& url, RequestMode mode,
                                                                   KorUnicodeString& headerLine1,
                                                                   const KorUnicodeString& headerLine2,
                                                                   const KorUnicodeString& data,
                                                                   KorUnicodeString& answer) {
  return kdq::internal::Guarded(
      [&]() -> KorHRESULT {
        kdq::internal::Trace("[D] URL in CallWebservice ", url);
        // The data can carry a login ticket: only the fixed text is traced.
        kdq::internal::Trace("[D] DATA in CallWebservice ");

        const KorOwned<KorDQSustainabilityAsyncTaskCB> callback(new KorDQSustainabilityAsyncTaskCB());
        if (!callback) kdq::internal::ThrowOutOfMemory();
        if (headerLine1.IsEmpty()) GetSecurityContext(headerLine1);
        KorOmxArray<KorUnicodeString> headerLines;
        headerLines.Append(KorUnicodeString(headerLine1.CastToCharPtr()));
        if (!headerLine2.IsEmpty()) headerLines.Append(headerLine2);
        // A task that cannot be made or started leaves the fresh callback as it was: an empty
        // answer and a false flag, which is what the caller gets. The request takes the texts over.
        const KorHRESULT ran =
            kdq::internal::RunExchange(kdq::internal::RequestParams(mode == GET ? KorDQSustainabilityToolbox::GET
                                                                                : KorDQSustainabilityToolbox::POST,
                                                                    url, std::move(headerLines), data),
                                       callback.get(), false);
        // An exchange or an answer lost for want of memory ends the operation the host called:
        // read as an empty answer it would send discovery down its fall-back paths.
        if (ran == KOR_E_OUTOFMEMORY || kdq::internal::CallbackAnswer::OutOfMemory(*callback))
          kdq::internal::ThrowOutOfMemory();

        answer = kdq::internal::CallbackAnswer::Take(*callback);
        return callback->GetStatus() ? 1 : 0;
      },
      // A failed call leaves no answer: the caller must not read an earlier one as this one's.
      [&answer](bool) noexcept {
        answer = KorUnicodeString();
        return KorHRESULT(0);
      });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallWebservice(const KorUnicodeString& url, RequestMode mode,
                                                                   KorUnicodeString& headerLine1,
                                                                   const KorUnicodeString& data,
                                                                   KorUnicodeString& answer) {
  return CallWebservice(url, mode, headerLine1, KorUnicodeString(), data, answer);
}

// ---------------------------------------------------------------------------------------------
// Controller and KPI index discovery.

KorHRESULT KorDQSustainabilityWebServicesUtilities::RetrieveZandorControllerURL(KorUnicodeString& url) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString base;
    const KorHRESULT lookup = GetArdentisURL(base);
    if (lookup >= 0 && !base.IsEmpty()) {
      base.ReplaceAll(kdq::internal::kArdentisPath, kdq::internal::kControllerPath);
      url = base;
      kdq::internal::Trace("[D] oZandorURL ", url);
      return KOR_S_OK;
    }

    base = StartupArgument("Url");
    kdq::internal::Trace("[D] Tavrel url ", base);
    if (base.IsEmpty()) {
      Raise("CannotRetrieveZandoreController");
      kdq::internal::Trace("[E] ZandorURL empty ");
      return KOR_E_FAIL;
    }

    // Read on every call: a controller changed on the server is found by the next discovery.
    const KorUnicodeString fileName = base + kdq::internal::kAdminPreferencesPath;
    std::string text;
    bool haveText = false;
    const KorHRESULT code = kdq::internal::ThrowIfOutOfMemory(kdq::internal::ReadWholeFile(fileName, text, haveText));
    if (haveText && !text.empty()) {
      KorHRESULT parseCode = 0;
      KorUnicodeString found;
      if (kdq::internal::FindControllerPreference(text, found, parseCode)) url = std::move(found);
      kdq::internal::ThrowIfOutOfMemory(parseCode);
    }
    kdq::internal::Trace("[D] ZandorURL ", url);
    return code;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::RetrieveKorKPIIndexUrl(KorUnicodeString& url) {
  return kdq::internal::Guarded([&] {
    KorUnicodeString controller;
    KorHRESULT code = RetrieveZandorControllerURL(controller);
    if (code >= 0 && !controller.IsEmpty()) {
      if (cloud_) {
        url = controller + kdq::internal::kClientWebServicePath;
        kdq::internal::Trace("[D] RetrieveKorKPIIndexUrl result ", url);
        return KOR_S_OK;
      }
      const KorUnicodeString requestId = kdq::internal::NewRequestId();
      const KorUnicodeString requestUrl =
          controller + kdq::internal::kCoreWebServicePath +
          "?cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=" + requestId;
      KorUnicodeString contextLine;
      code = GetSecurityContext(contextLine);
      if (code >= 0 && !contextLine.IsEmpty()) {
        KorUnicodeString answer;
        code = CallWebservice(requestUrl, GET, contextLine, KorUnicodeString(), KorUnicodeString(), answer);
        if (!answer.IsEmpty()) {
          QelSysJSONTokenizer tokenizer;
          if (kdq::internal::ThrowIfOutOfMemory(QelSysJSON::Parse(tokenizer, answer)) >= 0) {
            const QelSysJSONToken serverName = tokenizer.FindMember("serverName", nullptr);
            if (serverName.GetType() == QelSysJSON_String) {
              // The server the controller names is where the processor calls go: a web
              // service, never a local file.
              std::string used;
              if (kdq::internal::ServerGivenUrl(std::string_view(serverName.GetRaw(), serverName.GetRawLength()),
                                                used)) {
                KorUnicodeString server;
                server.BuildFromUTF8(used.data(), used.size());
                url = server + kdq::internal::kIndexPath;
              } else {
                kdq::internal::Trace("[E] serverName ignored: not an http or https URL");
              }
            }
          }
        }
      }
    }
    kdq::internal::Trace("[D] RetrieveKorKPIIndexUrl result ", url);
    return code;
  });
}

// ---------------------------------------------------------------------------------------------
// Error dictionary.

KorHRESULT KorDQSustainabilityWebServicesUtilities::RetrieveErrorDico() {
  return kdq::internal::Guarded([&] {
    if (serverUrl_.IsEmpty()) return KOR_E_FAIL;
    const KorUnicodeString path = serverUrl_ + kdq::internal::kErrorDictionaryPath;
    std::string bytes;
    bool haveBytes = false;
    const KorHRESULT code = kdq::internal::ThrowIfOutOfMemory(kdq::internal::ReadWholeFile(path, bytes, haveBytes));
    if (!haveBytes) return code;
    // A dictionary that could not be loaded for want of memory is a failure, not an empty one.
    KorOmxJsonObject loaded;
    kdq::internal::ThrowIfOutOfMemory(
        loaded.LoadFromString(KorOmxUTF8String(KorUnicodeString(bytes.data(), bytes.size()))));
    errorDico_ = std::move(loaded);
    return code;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetErrorMessageFromDico(const KorOmxJsonObject& errorEntry,
                                                                            KorUnicodeString& message) {
  return kdq::internal::Guarded([&] {
    if (errorEntry.IsEmpty()) return KOR_E_FAIL;
    if (Lower(errorEntry.OptString("type")) != "error") return KOR_E_FAIL;
    message = errorEntry.OptString("message");  // made first, then moved in
    return KOR_S_OK;
  });
}

// ---------------------------------------------------------------------------------------------
// Recurrent processor calls.

KorHRESULT KorDQSustainabilityWebServicesUtilities::AddUserInfo(KorUnicodeString& query) {
  return kdq::internal::Guarded([&] {
    // The server is the Tavrel URL without "/quenda", on port 443 unless it names its own port
    // (adding a second one would make "host:54025:443").
    // Neither carries the Tavrel URL's userinfo: the query goes to the processor's host.
    const KorUnicodeString tavrelUrl(KorSecretStripUserinfo(tavrelUrl_.Utf8()));
    KorUnicodeString server = tavrelUrl;
    server.ReplaceAll(kdq::internal::kQuendaPath,
                      kdq::internal::PortColon(tavrelUrl.Utf8()) == std::string::npos ? ":443" : "");
    // The session's values are percent-encoded once, like every form value: a "&", "=", "+"
    // or "%" in one would otherwise cut its field, add a field or arrive changed.
    // The fields are made apart and appended at once: a failure leaves the query as it was.
    KorUnicodeString fields;
    auto append = [&fields](const char* field, const KorUnicodeString& value) {
      fields += field;
      KorDQSustainabilityToolbox::EncodeURI(value, fields);
    };
    append("&userID=", userId_);
    append("&urlTavrel=", tavrelUrl);
    append("&serverTavrel=", server);
    append("&ticketTavrel=", loginTicket_);
    fields += "&shouldCache=true";
    query += fields;
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallGetOskaMissingProcessor(const KorUnicodeString& domain,
                                                                                const KorUnicodeString& physicalIds,
                                                                                const KorUnicodeString& metrics,
                                                                                KorUnicodeString& answer,
                                                                                CallError& error) {
  return kdq::internal::Guarded([&] {
    const KorUnicodeString requestId = kdq::internal::NewRequestId();
    KorUnicodeString query =
        "&Domain=" + domain + "&Physicalids=" + physicalIds + "&Metrics=" + metrics + "&RequestID=" + requestId;
    AddUserInfo(query);
    return CallGetOskaMissingProcessor(query, answer, error);
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallGetOskaMissingProcessor(KorUnicodeString& query,
                                                                                KorUnicodeString& answer,
                                                                                CallError& error) {
  return kdq::internal::Guarded([&] { return ProcessorCall(false, query, answer, error); });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallGetOskaMetricsOverProcessor(
    const KorUnicodeString& domain, const KorUnicodeString& physicalIds, const KorUnicodeString& metrics,
    const KorUnicodeString& compare, const KorUnicodeString& compareTo, const KorUnicodeString& tolerance,
    KorUnicodeString& answer, CallError& error) {
  return kdq::internal::Guarded([&] {
    const KorUnicodeString requestId = kdq::internal::NewRequestId();
    KorUnicodeString query = "Domain=" + domain + "&Physicalids=" + physicalIds + "&Metrics=" + metrics +
                             "&RequestID=" + requestId + "&compare=" + compare + "&compareto=" + compareTo +
                             "&tolerance=" + tolerance;
    AddUserInfo(query);
    return CallGetOskaMetricsOverProcessor(query, answer, error);
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallGetOskaMetricsOverProcessor(KorUnicodeString& query,
                                                                                    KorUnicodeString& answer,
                                                                                    CallError& error) {
  return kdq::internal::Guarded([&] { return ProcessorCall(true, query, answer, error); });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::ProcessorCall(bool metricsOver, KorUnicodeString& query,
                                                                  KorUnicodeString& answerOut, CallError& errorOut) {
  // The outputs are written once the call has ended: a call that runs out of memory leaves
  // them as they were. The answer only when an exchange was made.
  KorUnicodeString answer;
  bool answered = false;
  CallError error = NoCallError;
  const KorHRESULT rc = PollProcessor(metricsOver, query, answer, answered, error);
  errorOut = error;
  if (answered) answerOut = std::move(answer);
  return rc;
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::PollProcessor(bool metricsOver, KorUnicodeString& query,
                                                                  KorUnicodeString& answer, bool& answered,
                                                                  CallError& error) {
  const char* const operation = metricsOver ? "CallGetOskaMetricsOverProcessor" : "CallGetOskaMissingProcessor";
  error = NoCallError;
  if (kpiIndexUrl_.IsEmpty()) {
    error = MissingKPIIndexUrl;
    return KOR_E_FAIL;
  }
  // The index URL may come from a JSON text that escapes each slash.
  KorUnicodeString target = kpiIndexUrl_;
  target.ReplaceAll("\\", "");

  query += metricsOver ? "&processorName=GetOskaMetricsOver&type=RecurrentCall"
                       : "&processorName=GetOskaMissing&type=RecurrentCall";
  const kdq::internal::ProcessorSchedule schedule;
  KorUnicodeString openingNumber;
  openingNumber.BuildFromNum(schedule.openingNumber, "%d");
  const KorUnicodeString firstBody = query + "&iteration=" + openingNumber + "&cache=-1";

  KorUnicodeString contextLine;
  const KorHRESULT contextCode = GetSecurityContext(contextLine);
  if (contextCode < 0 || contextLine.IsEmpty()) {
    if (metricsOver) Raise("FetchSecurityContextFailed");
    // An empty line is a failure even when the code says otherwise.
    return contextCode < 0 ? contextCode : KOR_E_FAIL;
  }

  // The host's bounds, if it set any: nothing more is sent once cancelled or past the
  // deadline, and nothing is raised for it.
  kdq::internal::PollControl control(pollPolicy_);
  if (const KorHRESULT stop = control.BeforeExchange(); stop < 0) return stop;

  KorUnicodeString contentType =
      KorUnicodeString(kdq::internal::kContentTypeHeader) + ":" + kdq::internal::kFormContentType;
  KorHRESULT result = CallWebservice(target, POST, contentType, contextLine, firstBody, answer);
  answered = true;
  control.CountExchange(result != 1);
  if (!metricsOver && KorDQSustainabilityTrace.IsActive()) {
    kdq::internal::Trace("[D] CallGetOskaMissingProcessor first call \n ",
                         kdq::internal::MaskCredentials(firstBody.Utf8()));
    kdq::internal::Trace("[D] CallGetOskaMissingProcessor result \n ", answer);
  }

  const bool poll = result == 1 && (!metricsOver || answer.IsEmpty() || answer.Contains("localhost"));
  if (!poll) {
    Raise("CallFailed");
    return result;
  }

  for (int step = schedule.firstStep;; ++step) {
    if (const KorHRESULT stop = control.BeforeExchange(); stop < 0) return stop;
    const int sent = schedule.Number(step);
    KorUnicodeString iteration;
    iteration.BuildFromNum(sent, "%d");
    // Appended in place: the query is the long part, copied once.
    KorUnicodeString body = query;
    body += "&iteration=";
    body += iteration;
    body += "&cache=-1";
    // Masking the body costs as much as building it: only for a trace that shows it.
    if (KorDQSustainabilityTrace.IsActive())
      kdq::internal::Trace("[D] ", operation, " another call \n ", kdq::internal::MaskCredentials(body.Utf8()));
    result = CallWebservice(target, POST, contentType, contextLine, body, answer);
    kdq::internal::Trace("[D] ", operation, " result \n ", answer);

    const kdq::internal::PollDecision next = schedule.Decide(answer, step);
    if (next == kdq::internal::PollDecision::kDoneNow) return result;
    // A failed exchange does not end polling, unless the host set a limit to them.
    if (control.CountExchange(result != 1)) return result;

    kdq::internal::NotifyPoll(operation, sent);
    control.Wait(schedule.Wait(step));
    if (next != kdq::internal::PollDecision::kGoOn) return result;
  }
}

void KorDQSustainabilityWebServicesUtilities::SetPollPolicy(const KorDQSustainabilityPollPolicy& policy) {
  pollPolicy_ = policy;
}

// ---------------------------------------------------------------------------------------------
// Formula KPIs and ROs.

KorHRESULT KorDQSustainabilityWebServicesUtilities::CallFetchFormulaKPIAndROWebservice(const KorUnicodeString& query,
                                                                                       KorUnicodeString& answer) {
  return kdq::internal::Guarded([&] {
    const KorUnicodeString server = StartupArgument("Url");
    kdq::internal::Trace("[D] Tavrel url ", server);
    if (server.IsEmpty()) return KOR_E_FAIL;
    const KorUnicodeString url = server + kdq::internal::kFormulaKPIAndROPath + query;
    KorUnicodeString contextLine;
    if (GetSecurityContext(contextLine) < 0 || contextLine.IsEmpty()) return KOR_E_FAIL;
    const KorHRESULT result = CallWebservice(url, GET, contextLine, KorUnicodeString(), KorUnicodeString(), answer);
    kdq::internal::Trace("[D] CallFetchFormulaKPIAndROWebservice result ", answer);
    return result;
  });
}

// ---------------------------------------------------------------------------------------------
// Cockpit metrics.

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetCockpitMetrics(const KorUnicodeString& cockpitName,
                                                                      std::vector<KorUnicodeString>& metrics) {
  return kdq::internal::Guarded([&] {
    if (cockpitCache_.empty()) {
      KorUnicodeString contextLine;
      if (GetSecurityContext(contextLine) < 0 || contextLine.IsEmpty()) return KOR_E_FAIL;
      KorUnicodeString server;
      if (GetServerURL(server) < 0 || server.IsEmpty()) return KOR_E_FAIL;
      const KorUnicodeString url = server + kdq::internal::kAuthorizedContextPath;
      KorUnicodeString answer;
      const KorHRESULT exchanged =
          CallWebservice(url, GET, contextLine, KorUnicodeString(), KorUnicodeString(), answer);
      KorOmxJsonObject context;
      if (exchanged == 1 && !answer.IsEmpty() &&
          kdq::internal::ThrowIfOutOfMemory(context.LoadFromString(KorOmxUTF8String(answer))) >= 0 &&
          context.Has("cockpits")) {
        // Filled apart and swapped in: a fill that runs out of memory leaves the cache empty.
        std::map<KorUnicodeString, std::vector<KorUnicodeString>> filled;
        KorOmxJsonArray cockpits;
        context.GetJsonArray("cockpits", cockpits);
        const int count = cockpits.Length();
        for (int i = 1; i <= count; ++i) {
          KorOmxJsonObject cockpit;
          cockpits.GetJsonObject(i, cockpit);
          const KorOmxJsonArray leaves = cockpit.OptJsonArray("leaveKpis");
          std::vector<KorUnicodeString> list;
          const int leafCount = leaves.Length();
          list.reserve(static_cast<std::size_t>(leafCount));
          for (int j = 1; j <= leafCount; ++j) list.push_back(leaves.OptGetString(j));
          filled[cockpit.OptString("name")] = std::move(list);
        }
        cockpitCache_.swap(filled);
      }
    }
    if (cockpitCache_.empty()) return KOR_E_FAIL;
    std::vector<KorUnicodeString> found = cockpitCache_[cockpitName];
    metrics = std::move(found);
    return KOR_S_OK;
  });
}

// ---------------------------------------------------------------------------------------------
// Metric display names.

namespace {

// A text ends at a zero byte, as in the platform's strings.
std::string_view UpToZero(std::string_view text) noexcept { return text.substr(0, text.find('\0')); }

// The inversion of `count` (metric key, display text) pairs, visited in order: each display
// text becomes a member naming its one key, or the array of its keys: the second key visited,
// then the first, then the others in the order visited (each key after the first two is
// appended to what the first two made). The pairs are grouped first and the object is then
// made in one go.
template <class KeyAt, class DisplayAt>
KorOmxJsonObject InvertPairs(std::size_t count, const KeyAt& keyAt, const DisplayAt& displayAt,
                             KorOmxJsonObjectBuilder::Texts texts) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  if (count >= kNone) return KorOmxJsonObject();  // positions are kept in 32 bits
  struct Group {
    std::uint32_t first, last, count;  // keys linked through `next` in the order visited
  };
  std::vector<Group> groups;
  std::vector<std::uint32_t> next, groupOf;
  try {
    const std::vector<std::uint32_t> first = KorOmxJsonFirstOf(count, displayAt);
    groups.reserve(count);
    next.assign(count, kNone);
    groupOf.resize(count);  // for the first pair of each text: its group
    for (std::uint32_t i = 0; i < count; ++i) {
      if (first[i] == i) {
        groupOf[i] = static_cast<std::uint32_t>(groups.size());
        groups.push_back(Group{i, i, 1});
        continue;
      }
      Group& g = groups[groupOf[first[i]]];
      next[g.last] = i;
      g.last = i;
      ++g.count;
    }
  } catch (const std::bad_alloc&) {
    throw;  // no memory: the look-up fails, and the cache stays empty for the next call
  }

  KorOmxJsonObjectBuilder builder(count + groups.size(), texts);  // a name per group, a text per key
  for (const Group& g : groups) {
    if (g.count == 1) {
      builder.AddString(displayAt(g.first), keyAt(g.first));
      continue;
    }
    builder.BeginArray(displayAt(g.first));
    const std::uint32_t second = next[g.first];
    builder.AddText(keyAt(second));
    builder.AddText(keyAt(g.first));
    for (std::uint32_t j = next[second]; j != kNone; j = next[j]) builder.AddText(keyAt(j));
    builder.EndArray();
  }
  KorOmxJsonObject inverted;
  if (builder.Finish(inverted) < 0) kdq::internal::ThrowOutOfMemory();  // fails only without memory
  return inverted;
}

// The metric names text inverted: its display texts as members, each naming its metric key or
// keys. Keys are visited in the order of GetKeys; a value that is not a string counts as the
// empty text; a text that is not a JSON object gives no member.
KorOmxJsonObject InvertMetricNames(KorOmxUTF8String text) {
  KorOmxJsonMembers names;
  if (kdq::internal::ThrowIfOutOfMemory(names.Load(std::move(text))) < 0) return KorOmxJsonObject();
  const auto count = static_cast<std::size_t>(names.Size());
  if (!names.HoldsZeroByte()) {
    // Texts the tokenizer checked, without a zero byte: taken as they are.
    return InvertPairs(
        count, [&](std::size_t i) { return names.Name(static_cast<int>(i)); },
        [&](std::size_t i) { return names.Text(static_cast<int>(i)); }, KorOmxJsonObjectBuilder::Texts::Clean);
  }

  // The platform's strings end at a zero byte: a display text is cut there, and a name is cut
  // short in the key set of GetKeys, where it may meet another name; each key set entry then
  // reads the member named exactly by it, if any.
  std::unordered_map<std::string_view, std::size_t> byName;
  for (std::size_t i = 0; i < count; ++i) byName.emplace(names.Name(static_cast<int>(i)), i);
  std::vector<std::pair<std::string_view, std::string_view>> pairs;  // key, display text
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = UpToZero(names.Name(static_cast<int>(i)));
    if (!seen.insert(key).second) continue;
    const auto found = byName.find(key);
    pairs.emplace_back(
        key, found == byName.end() ? std::string_view() : UpToZero(names.Text(static_cast<int>(found->second))));
  }
  return InvertPairs(
      pairs.size(), [&](std::size_t i) { return pairs[i].first; }, [&](std::size_t i) { return pairs[i].second; },
      KorOmxJsonObjectBuilder::Texts::Repair);
}

}  // namespace

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetSustainabilityNLSReference(KorUnicodeString& content) {
  return kdq::internal::Guarded([&] {
    const KorUnicodeString server = StartupArgument("Url");
    kdq::internal::Trace("[D] Tavrel url ", server);
    if (server.IsEmpty()) return KOR_E_FAIL;
    const KorUnicodeString path = server + "/webapps/KPICore/assets/nls/KPIMetricNLS_en.json";
    std::string bytes;
    bool haveBytes = false;
    const KorHRESULT code = kdq::internal::ThrowIfOutOfMemory(kdq::internal::ReadWholeFile(path, bytes, haveBytes));
    if (haveBytes) content = KorUnicodeString::FromUTF8(std::move(bytes));
    return code;
  });
}

KorHRESULT KorDQSustainabilityWebServicesUtilities::GetMetricNLS(KorUnicodeString& /*unused*/,
                                                                 const KorUnicodeString& displayText,
                                                                 KorUnicodeString& result,
                                                                 std::optional<KorOmxJsonObject>& cache) {
  return kdq::internal::Guarded([&] {
    KorHRESULT code = KOR_E_FAIL;
    if (!cache.has_value()) {
      KorUnicodeString resource;
      GetSustainabilityNLSReference(resource);
      KorOmxJsonObject inverted = InvertMetricNames(KorOmxUTF8String(std::move(resource)));
      cache = std::move(inverted);
    }

    // Later calls only look up: the cache is read in place, never copied.
    const KorOmxJsonObject& inverted = *cache;
    const KorOmxKeyString displayKey(displayText);
    if (!inverted.IsEmpty() && inverted.Has(displayKey)) {
      KorUnicodeString single;
      code = inverted.GetString(displayKey, single);
      if (!single.IsEmpty()) {
        result = single;
      } else {
        KorOmxJsonArray keys;
        code = inverted.GetJsonArray(displayKey, keys);
        if (code >= 0) {
          std::string list = "[";
          const int count = keys.Length();
          for (int i = 1; i <= count; ++i) {
            if (i > 1) list += ',';
            list += keys.OptGetString(i).Utf8();
          }
          list += ']';
          result = KorUnicodeString(list.c_str());
        }
      }
    }
    kdq::internal::Trace("[D] GetMetricNLS ", displayText, " -> ", result);
    return code;
  });
}
