// The platform's testing API: recorders, failure injection and counters. Linked by tests
// only. Not thread-safe to reconfigure while other threads use the platform.
#ifndef KorPlatformTesting_h
#define KorPlatformTesting_h

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorQuilError.h"
#include "KorQuilErrorManagerBase.h"
#include "KorResultCodes.h"

namespace KorPlatformTesting {

// Trace lines: while capturing, every line written by an active KorTrace is kept here
// instead of being written to its output.
void CaptureTrace(bool on);
std::vector<std::string> TraceLines();
void ClearTrace();

// Assertion reports: while recording, reports are kept here instead of being printed.
struct AssertionReport {
  std::string file;
  int line = 0;
  std::string check;
};
void RecordAssertions(bool on);
std::vector<AssertionReport> Assertions();
void ClearAssertions();

// Failure injection: the next call of each kind fails with `code` (once).
void FailNextCreatePhysicalTask(KorHRESULT code);
void FailNextStartAsyncTask(KorHRESULT code);
// The next receiver that takes an answer's bytes over (KorSysMultiBuffer::TakeBytes, as the
// library's completion callback does) is told that memory ran out.
void FailNextAnswerAllocation();
void FailNextComponentAllocation(int count = 1);  // the next `count` component allocations
void FailNextFileOpen(KorHRESULT code);
void FailNextFileSize(KorHRESULT code);
void FailNextFileRead(KorHRESULT code);
// The next thread that first uses the HTTP task service or the transport cannot make its
// per-thread state, as when pthread_setspecific has no memory.
void FailNextThreadState();

// The HTTP task service: the requests it ran, in order (a request whose start was made to
// fail is not among them). `method` is 1 for GET and 0 for POST, as sent.
struct SentRequest {
  int method = 0;
  std::string url;
  std::vector<std::string> headerLines;
  bool hasPostData = false;
  std::string postData;
};
std::vector<SentRequest> SentRequests();
void ClearSentRequests();

// One exchange through the libcurl transport itself, past the task service and its report:
// for header lines a KorUnicodeString cannot hold (a zero byte). `cause` is the transport's
// words for a failure.
struct TransportResult {
  KorHRESULT code = KOR_E_FAIL;  // KOR_S_OK when an answer came
  int status = 0;
  std::string cause;
  std::string body;
};
TransportResult SendThroughTransport(const SentRequest& request);

// What the libcurl transport did on the calling thread since the thread began: locks taken on
// the process-wide share and connections opened. Read before and after the exchanges counted.
struct TransportCounts {
  unsigned long long shareLocks = 0;
  unsigned long long connectionsMade = 0;
};
TransportCounts ThreadTransportCounts();

// A scripted transport in place of libcurl, for the task service and KorFOpen, for cases a
// real server cannot show. It receives each request and says how the exchange ends; an answer
// past the settings' size bound (or the default one) fails as it would over the wire. It is
// called on the thread that runs the exchange (the caller's, for the task service and KorFOpen), so
// one used by several threads at once must guard its own state.
struct ScriptedAnswer {
  KorHRESULT transportError = KOR_S_OK;  // negative: the exchange fails with it, no answer
  std::string cause;                     // the failure in words; empty: "scripted transport failure"
  int status = 200;
  std::string body;  // empty: the answer has no body
  std::string statusLine;
  std::string headers;
};
using ScriptedTransport = std::function<ScriptedAnswer(const SentRequest&)>;
void SetScriptedTransport(ScriptedTransport transport);
void ClearScriptedTransport();

// Counters.
long LiveComponents();
long LiveSharables();
int RetrieveMetaObjectCalls(const char* className);  // calls that named this class

// The session, set in memory (same format as a KOR_SESSION file).
KorHRESULT SetSession(const std::string& json);
void ClearSession();
// Forgets the session and that KOR_SESSION was read (the next reader reads it again), and the
// host's command-line pairs.
void ForgetSession();

// The secret registry forgets every secret registered so far (tickets, URL passwords), which no
// other reset does: a process of a host never forgets one.
void ForgetSecrets();

// The message-catalogue reader on a text, as KorGetNlsString reads a catalogue file: the
// entries, sorted by key.
std::vector<std::pair<std::string, std::string>> ReadNlsCatalogue(std::string_view text);

// Clears every recorder and pending injection (not the session). The capture and recording
// switches (CaptureTrace, RecordAssertions) stay as they are.
void Reset();

// An error manager that installs itself for its lifetime and keeps a clone of every raised
// error.
class RecordingErrorManager : public KorQuilErrorManagerBase {
 public:
  RecordingErrorManager();
  ~RecordingErrorManager() override;
  void ErrorThrow(const KorQuilError* error) override;
  std::vector<std::string> Messages() const;
  int Count() const;
  // The raised objects themselves (as received, before cloning), for identity checks.
  std::vector<const KorQuilError*> Received() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<const KorQuilError*> received_;
  std::vector<KorQuilError*> clones_;
  KorQuilErrorManagerBase* previous_;
};

}  // namespace KorPlatformTesting

#endif
