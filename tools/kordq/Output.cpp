#include "Output.h"

#include <unistd.h>

#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, not only <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "JsonStream.h"
#include "JsonWriter.h"
#include "KorOmxJsonFormat.h"
#include "KorQuilError.h"
#include "KorSecretMask.h"
#include "KorTrace.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTSGetArg.h"
#include "Signals.h"
#include "TerminalText.h"

namespace kordq_cli {
namespace {

// The first error of a write or flush of standard output, as errno gave it; 0 while none.
int answerError = 0;

void Checked(std::FILE* stream, bool done) {
  if (!done && stream == stdout && answerError == 0) answerError = errno != 0 ? errno : EIO;
}

void PutBytes(std::FILE* stream, const char* data, std::size_t size) {
  if (size == 0) return;
  errno = 0;
  Checked(stream, std::fwrite(data, 1, size, stream) == size);
}

// An answer shown on a terminal has its controls escaped; a pipe or a file gets it byte for byte.
ControlEscaper* TerminalAnswer() {
  static ControlEscaper escaper(Layout::Lines);
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal ? &escaper : nullptr;
}

void Put(std::FILE* stream, const char* data, std::size_t size) {
  if (size == 0) return;
  ControlEscaper* escaper = stream == stdout ? TerminalAnswer() : nullptr;
  if (!escaper) {
    PutBytes(stream, data, size);
    return;
  }
  std::string escaped;
  escaper->Write(std::string_view(data, size), escaped);
  PutBytes(stream, escaped.data(), escaped.size());
}

void Put(std::FILE* stream, std::string_view text) { Put(stream, text.data(), text.size()); }

void Flush(std::FILE* stream) {
  errno = 0;
  Checked(stream, std::fflush(stream) == 0);
}

void Write(std::FILE* stream, const std::string& text) {
  Put(stream, text);
  Flush(stream);
}

}  // namespace

void WriteAnswer(std::string_view bytes) {
  Put(stdout, bytes);
  Flush(stdout);
}

void WriteFixed(const char* text) noexcept { WriteFixedTo(STDERR_FILENO, text); }

void WriteFixedTo(int fd, const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

int FinishAnswer(int status) noexcept {
  if (ControlEscaper* escaper = TerminalAnswer()) {
    std::string tail;  // a few bytes at most: no allocation
    escaper->Finish(tail);
    PutBytes(stdout, tail.data(), tail.size());
  }
  Flush(stdout);
  if (TerminalAnswer() && TerminalAnswer()->Escaped()) {
    WriteFixed(
        "kordq: the answer holds control characters, shown escaped; redirect standard output to a file to get "
        "it byte for byte\n");
  }
  if (answerError == 0) return status;
  // A reader that went away (kordq ... | head): as quiet as the signal would have been.
  if (answerError == EPIPE) return 128 + SIGPIPE;
  WriteFixed("kordq: cannot write the answer: ");
  WriteFixed(std::strerror(answerError));
  WriteFixed("\n");
  return status == 0 ? 1 : status;
}

void WriteFailureObject(KorHRESULT code, const std::string& reason) { WriteAnswer(FailureObject(code, reason)); }

std::string FailureObject(KorHRESULT code, const std::string& reason) {
  std::string text;
  JsonWriter json(text);
  json.BeginObject()
      .Key("code")
      .Number(static_cast<long long>(code))
      .Key("ok")
      .Bool(false)
      .Key("reason")
      .String(reason)
      .Key("answer")
      .Null()
      .Key("errors")
      .BeginArray()
      .EndArray()
      .EndObject();
  return text + "\n";
}

std::string CodeText(KorHRESULT code) {
  if (code >= 0) return std::to_string(code);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

void ErrorCollector::ErrorThrow(const KorQuilError* error) {
  if (!error) return;
  // Called from inside the library, which nothing may be thrown through.
  try {
    const std::string message = error->GetMessage().Utf8();
    messages_.push_back(message);
    output_.Problem("error: " + message);
  } catch (...) {
    lost_ = true;
  }
}

std::vector<std::string> ErrorCollector::Take() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

Output::Output(bool json, bool verbose) : json_(json), verbose_(verbose), terminal_(::isatty(STDERR_FILENO) == 1) {}

// The platform's secret registry masks them everywhere from here on: the trace, the error lines,
// the answers and the records all go through it.
void Output::LearnSecrets() {
  int position = 0;
  KorSysTSUnicodeString startupTicket;
  QelSysTSGetArg("Tk", position, startupTicket);
  if (!startupTicket.IsEmpty()) KorTraceAddSecret(startupTicket.Utf8());

  KorUnicodeString ticket, second, third;
  if (QelSysGetLoginTicketAuth("", "", "", "", ticket, second, third) >= 0 && !ticket.IsEmpty()) {
    KorTraceAddSecret(ticket.Utf8());
  }
}

std::string Output::Redact(std::string_view text) const { return KorSecretMaskText(text); }

// The platform's masking stream onto `stream`: an answer may be tens of megabytes, and each copy
// of it on the way out would count against the tool's memory, so the text goes out piece by
// piece, mostly straight from the caller's piece.
class Output::RedactedStream {
 public:
  explicit RedactedStream(std::FILE* stream) : masked_([stream](std::string_view piece) { Put(stream, piece); }) {}
  RedactedStream(const RedactedStream&) = delete;
  RedactedStream& operator=(const RedactedStream&) = delete;

  void Write(std::string_view piece) { masked_.Write(piece); }
  void Finish() { masked_.Finish(); }

 private:
  KorSecretMaskStream masked_;
};

void Output::WriteRedacted(std::FILE* stream, std::string_view text) const {
  RedactedStream out(stream);
  out.Write(text);
  out.Finish();
}

void Output::Line(const std::string& text) const {
  WriteRedacted(stdout, text);
  Put(stdout, "\n");
  Flush(stdout);
}

void Output::Problem(const std::string& text) const {
  // A problem written over a progress line would be unreadable.
  if (progressShown_ && terminal_) {
    Write(stderr, "\r\033[K");
    SetProgressLineShown(false);
  }
  Write(stderr, EscapeControls(Redact(text)) + "\n");
}

void Output::Note(const std::string& text) const {
  if (verbose_) Problem(text);
}

// Both forms of a JSON answer are written as they are formatted, piece by piece, never as one
// whole formatted copy of the answer.
void Output::WriteAnswerAsJson(const KorUnicodeString& answer, RedactedStream& out) const {
  KorOmxJsonFormatOptions options;
  options.indent = 0;
  options.maskCredentials = true;
  const auto write = [&out](std::string_view piece) { out.Write(piece); };
  if (answer.IsEmpty() || !StreamJsonFormat(answer.Utf8(), options, write)) {
    // Quoted a piece at a time: quoting works byte by byte.
    const std::string& text = answer.Utf8();
    out.Write("\"");
    for (std::size_t at = 0; at < text.size(); at += kJsonStreamChunk) {
      const std::string quoted =
          KorOmxJsonQuote(KorUnicodeString(std::string_view(text).substr(at, kJsonStreamChunk))).Utf8();
      out.Write(std::string_view(quoted).substr(1, quoted.size() - 2));
    }
    out.Write("\"");
  }
}

void Output::WriteAnswerForPeople(const KorUnicodeString& answer) const {
  KorOmxJsonFormatOptions options;
  options.maskCredentials = true;
  RedactedStream out(stdout);
  if (!StreamJsonFormat(answer.Utf8(), options, [&out](std::string_view piece) { out.Write(piece); })) {
    out.Write(answer.Utf8());
  }
  out.Finish();
  Put(stdout, "\n");
  Flush(stdout);
}

static std::string Reason(const Outcome& outcome, const std::vector<std::string>& raised) {
  std::string reason;
  auto add = [&reason](std::string text) {
    const std::string prefix = "kordq: ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    if (!reason.empty()) reason += "; ";
    reason += text;
  };
  for (const std::string& problem : outcome.problems) add(problem);
  if (reason.empty())
    for (const std::string& message : raised) add(message);
  if (reason.empty()) reason = "the operation failed (code " + CodeText(outcome.code) + ")";
  return reason;
}

int Output::Report(const Outcome& outcome, const std::vector<std::string>& raised) const {
  for (const std::string& problem : outcome.problems) Problem(problem);
  const bool ok = !outcome.failed && raised.empty();
  if (json_) {
    RedactedStream out(stdout);
    JsonWriter json([&out](std::string_view piece) { out.Write(piece); });
    json.BeginObject()
        .Key("code")
        .Number(static_cast<long long>(outcome.code))
        .Key("ok")
        .Bool(ok)
        .Key("reason")
        .String(ok ? std::string() : Reason(outcome, raised))
        .Key("answer");
    if (outcome.jsonAnswer) {
      json.Raw(*outcome.jsonAnswer);
    } else {
      json.Embedded([&] { WriteAnswerAsJson(outcome.answer, out); });
    }
    json.Key("errors").BeginArray();
    for (const std::string& message : raised) json.String(message);
    json.EndArray();
    if (outcome.callError) json.Key("callError").String(*outcome.callError);
    json.EndObject();
    out.Write("\n");
    out.Finish();
    Flush(stdout);
  } else if (outcome.human) {
    if (!outcome.human->empty()) Line(*outcome.human);
  } else if (!outcome.answer.IsEmpty()) {
    WriteAnswerForPeople(outcome.answer);
  }
  return ok ? 0 : 1;
}

void Output::BeginProgress(const std::string& label) {
  progressLabel_ = label;
  progressStart_ = std::chrono::steady_clock::now();
  progressShown_ = false;
}

void Output::EndProgress() {
  if (progressShown_ && terminal_) Write(stderr, "\r\033[K");
  progressShown_ = false;
  SetProgressLineShown(false);
}

void Output::PollObserver(void* self, const char* operation, int iteration) noexcept {
  if (!self) return;
  // Called from inside the library: a progress line that cannot be made is left out.
  try {
    static_cast<Output*>(self)->ShowProgress(operation, iteration);
  } catch (...) {
  }
}

void Output::ShowProgress(const char* operation, int iteration) {
  if (!terminal_ && !verbose_) return;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - progressStart_).count();
  const std::string label = progressLabel_.empty() ? std::string(operation ? operation : "call") : progressLabel_;
  char text[256];
  std::snprintf(text, sizeof text, "kordq: %s: iteration %d, %.1f s elapsed", label.c_str(), iteration, elapsed);
  if (terminal_) {
    // Flag first: a stop that comes as soon as the line is out must clear it.
    SetProgressLineShown(true);
    progressShown_ = true;
    Write(stderr, std::string("\r") + EscapeControls(Redact(text)) + "\033[K");
  } else {
    Write(stderr, EscapeControls(Redact(text)) + "\n");
  }
}

}  // namespace kordq_cli
