// The testing API of the HTTP task service and the file functions: failure injection, the
// recorder of sent requests and the scripted transport.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "KorHttpHooks.h"
#include "KorHttpSettings.h"
#include "KorHttpTransport.h"
#include "KorPlatformTesting.h"
#include "KorPlatformTestingResets.h"

namespace {

KorPlatformTesting::SentRequest ToSentRequest(bool get, std::string url, std::vector<std::string> headerLines,
                                              bool hasBody, std::string body) {
  KorPlatformTesting::SentRequest r;
  r.method = get ? 1 : 0;
  r.url = std::move(url);
  r.headerLines = std::move(headerLines);
  r.hasPostData = hasBody;
  r.postData = std::move(body);
  return r;
}

class ScriptedHttpTransport final : public korhttp::KorHttpTransport {
 public:
  explicit ScriptedHttpTransport(KorPlatformTesting::ScriptedTransport script) : script_(std::move(script)) {}

  korhttp::Outcome Send(const korhttp::Exchange& ex) override {
    KorPlatformTesting::ScriptedAnswer answer =
        script_(ToSentRequest(ex.get, ex.url, ex.headerLines, ex.hasBody, std::string(ex.body)));
    korhttp::Outcome out;
    if (answer.transportError < 0) {
      out.code = answer.transportError;
      out.error = answer.cause.empty() ? "scripted transport failure" : std::move(answer.cause);
      return out;
    }
    // The bound holds for whatever stands in for the wire, or a script could hand the library
    // an answer the libcurl transport would never let through. The session's bound is read
    // inside the platform only: a script is held to the settings' bound or the default.
    const std::uint64_t set = KorGetHttpSettings().maxBodyBytes;
    const std::uint64_t limit = set > 0 ? set : kKorHttpDefaultMaxBodyBytes;
    if (answer.body.size() > limit || answer.headers.size() > limit) {
      out.code = KOR_E_ANSWERTOOLARGE;
      out.error = "answer over the size bound of " + std::to_string(limit) + " bytes";
      return out;
    }
    out.ok = true;
    out.code = KOR_S_OK;
    out.status = answer.status;
    if (!answer.body.empty()) out.body = std::make_shared<std::string>(std::move(answer.body));
    out.statusLine = std::move(answer.statusLine);
    out.headers = std::move(answer.headers);
    return out;
  }

 private:
  KorPlatformTesting::ScriptedTransport script_;
};

// Recording copies every body, so it is on only in programs that link this testing API.
const bool recordingOn = (korhttp::HookRecordExchanges(true), true);

}  // namespace

// Called by KorPlatformTesting::Reset().
void KorTestingResetHttp() {
  korhttp::HookResetHttp();
  korhttp::HookResetFiles();
  korhttp::HookRecordExchanges(true);
}

namespace KorPlatformTesting {

void FailNextCreatePhysicalTask(KorHRESULT code) { korhttp::HookFailNextCreatePhysicalTask(code); }
void FailNextStartAsyncTask(KorHRESULT code) { korhttp::HookFailNextStartAsyncTask(code); }
void FailNextAnswerAllocation() { korhttp::HookFailNextAnswerAllocation(); }
void FailNextFileOpen(KorHRESULT code) { korhttp::HookFailNextFileOpen(code); }
void FailNextFileSize(KorHRESULT code) { korhttp::HookFailNextFileSize(code); }
void FailNextFileRead(KorHRESULT code) { korhttp::HookFailNextFileRead(code); }
void FailNextThreadState() { korhttp::HookFailNextThreadState(); }

std::vector<SentRequest> SentRequests() {
  (void)recordingOn;
  std::vector<SentRequest> out;
  for (korhttp::RecordedExchange& r : korhttp::HookRecordedExchanges())
    out.push_back(ToSentRequest(r.get, std::move(r.url), std::move(r.headerLines), r.hasBody, std::move(r.body)));
  return out;
}

void ClearSentRequests() { korhttp::HookClearRecordedExchanges(); }

TransportResult SendThroughTransport(const SentRequest& request) {
  korhttp::Exchange ex;
  ex.get = request.method == 1;
  ex.url = request.url;
  ex.headerLines = request.headerLines;
  ex.hasBody = request.hasPostData;
  ex.body = request.postData;
  korhttp::Outcome outcome = korhttp::HookSendThroughCurl(ex);
  TransportResult result;
  result.code = outcome.code;
  result.status = outcome.status;
  result.cause = std::move(outcome.error);
  if (outcome.body) result.body = *outcome.body;
  return result;
}

TransportCounts ThreadTransportCounts() {
  const korhttp::TransportCounts counts = korhttp::HookThreadTransportCounts();
  TransportCounts out;
  out.shareLocks = counts.shareLocks;
  out.connectionsMade = counts.connectionsMade;
  return out;
}

void SetScriptedTransport(ScriptedTransport transport) {
  korhttp::HookSetTransport(transport ? std::make_shared<ScriptedHttpTransport>(std::move(transport)) : nullptr);
}

void ClearScriptedTransport() { korhttp::HookSetTransport(nullptr); }

}  // namespace KorPlatformTesting
