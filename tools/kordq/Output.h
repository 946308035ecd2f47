// What kordq writes, and how: the answer on standard output (pretty-printed JSON, or one JSON
// object with --json), one line per problem on standard error, the raised knowledge-engine
// errors, and the progress line of a polling call.
//
// Every text goes through the platform's masking service first (KorSecretMask.h): the tickets
// of the current session, in any encoded form, and every URL userinfo are replaced by a mask
// wherever they occur, and JSON members named like a credential are masked too, so no flag
// combination can print a ticket. Single-threaded, like the tool.
#ifndef KORDQ_OUTPUT_H
#define KORDQ_OUTPUT_H

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorQuilErrorManagerBase.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"

namespace kordq_cli {

// The result of one command, before it is written.
struct Outcome {
  KorHRESULT code = KOR_S_OK;
  bool failed = false;                    // by the command's own rule (see README)
  KorUnicodeString answer;                // the service's text, or a JSON text made by kordq
  std::optional<std::string> human;       // what a person reads instead of the answer
  std::optional<std::string> jsonAnswer;  // the "answer" of --json when kordq made it itself (JSON text)
  std::optional<std::string> callError;   // processor calls only
  std::vector<std::string> problems;      // one line each: what was wrong and what to do
  bool usage = false;                     // the input named on the command line is unusable (exit 2)
  bool written = false;                   // the command wrote its own output; nothing to report
};

// Receives the errors the library raises: prints each at once as "error: MESSAGE" and keeps
// the messages for the JSON object of the command.
class Output;

class ErrorCollector : public KorQuilErrorManagerBase {
 public:
  explicit ErrorCollector(const Output& output) : output_(output) {}
  void ErrorThrow(const KorQuilError* error) override;
  std::vector<std::string> Take();  // the messages raised since the last Take
  bool Any() const { return !messages_.empty(); }
  bool Lost() const { return lost_; }  // an error came that could not be kept (out of memory)

 private:
  const Output& output_;
  std::vector<std::string> messages_;
  bool lost_ = false;
};

class Output {
 public:
  Output(bool json, bool verbose);

  // Learns the tickets of the session now in force (call again after the session changes).
  void LearnSecrets();
  std::string Redact(std::string_view text) const;

  void Line(const std::string& text) const;     // standard output
  void Problem(const std::string& text) const;  // standard error
  void Note(const std::string& text) const;     // standard error, with --verbose only

  // Writes the outcome with the errors raised during the command; returns the exit status
  // (0 or 1). With --json: {"code", "ok", "reason", "answer", "errors"[, "callError"]}, where
  // "code" is the library's own result code (its meaning differs between operations), "ok" is
  // what the exit status says and "reason" the one-line why ("" when ok).
  int Report(const Outcome& outcome, const std::vector<std::string>& raised) const;

  // Progress of a polling call: Begin before the call, End after it. The observer is called
  // by the library before each wait.
  void BeginProgress(const std::string& label);
  void EndProgress();
  static void PollObserver(void* self, const char* operation, int iteration) noexcept;

  bool Json() const { return json_; }
  bool Terminal() const { return terminal_; }  // standard error is a terminal

 private:
  class RedactedStream;
  void ShowProgress(const char* operation, int iteration);
  void WriteRedacted(std::FILE* stream, std::string_view text) const;
  void WriteAnswerAsJson(const KorUnicodeString& answer, RedactedStream& out) const;
  void WriteAnswerForPeople(const KorUnicodeString& answer) const;

  bool json_;
  bool verbose_;
  bool terminal_;
  std::string progressLabel_;
  std::chrono::steady_clock::time_point progressStart_;
  bool progressShown_ = false;
};

// Standard output is written through Output and WriteAnswer only, which keep the first failed
// write or flush. FinishAnswer, called once at the end, flushes and turns that failure into the
// exit status: 1 with "kordq: cannot write the answer: REASON" on standard error, written without
// allocating; a closed pipe gives 128 + SIGPIPE and no line, as the signal itself does.
void WriteAnswer(std::string_view bytes);
int FinishAnswer(int status) noexcept;
// Standard error, without allocating: for the lines that must come out when memory is short.
void WriteFixed(const char* text) noexcept;
// The same on any descriptor; async-signal-safe.
void WriteFixedTo(int fd, const char* text) noexcept;

// With --json, the object of a run that ended before any command could report: a usage error
// (`reason` is its line without "kordq: "). The schema of Output::Report, "answer" null.
void WriteFailureObject(KorHRESULT code, const std::string& reason);
// That object's text, with its line end.
std::string FailureObject(KorHRESULT code, const std::string& reason);

// "0x80004005" for a negative code, the decimal number otherwise.
std::string CodeText(KorHRESULT code);

}  // namespace kordq_cli

#endif
