#include "Output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "KorOmxJsonFormat.h"
#include "KorQuilError.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTSGetArg.h"
#include "KorTrace.h"
#include "Signals.h"

namespace kordq_cli {
namespace {

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string CodeText(KorHRESULT code) {
  if (code >= 0) return std::to_string(code);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

void ErrorCollector::ErrorThrow(const KorQuilError* error) {
  if (!error) return;
  const std::string message = error->GetMessage().Utf8();
  messages_.push_back(message);
  output_.Problem("error: " + message);
}

std::vector<std::string> ErrorCollector::Take() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

Output::Output(bool json, bool verbose) : json_(json), verbose_(verbose), terminal_(::isatty(STDERR_FILENO) == 1) {}

void Output::LearnSecrets() {
  secrets_.clear();
  int position = 0;
  KorSysTSUnicodeString startupTicket;
  QelSysTSGetArg("Tk", position, startupTicket);
  if (!startupTicket.IsEmpty()) secrets_.push_back(startupTicket.Utf8());

  KorUnicodeString ticket, second, third;
  if (QelSysGetLoginTicketAuth("", "", "", "", ticket, second, third) >= 0 && !ticket.IsEmpty()) {
    secrets_.push_back(ticket.Utf8());
  }
  // The platform's trace and its masking helper hide them too.
  for (const std::string& secret : secrets_) KorTraceAddSecret(secret);
  // Longest first, so that a ticket that contains another is masked whole.
  std::sort(secrets_.begin(), secrets_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Output::Redact(const std::string& text) const {
  std::string out = text;
  for (const std::string& secret : secrets_) {
    std::size_t at = 0;
    while ((at = out.find(secret, at)) != std::string::npos) {
      out.replace(at, secret.size(), KorOmxJsonCredentialMask);
      at += std::char_traits<char>::length(KorOmxJsonCredentialMask);
    }
  }
  return out;
}

// Redact without a copy: an answer may be tens of megabytes, and each copy of it on the way
// out would count against the tool's memory. Writes the pieces between secrets as they are.
void Output::WriteRedacted(std::FILE* stream, std::string_view text) const {
  const std::size_t maskLength = std::char_traits<char>::length(KorOmxJsonCredentialMask);
  std::size_t at = 0;
  while (at < text.size()) {
    // The earliest secret from here; the longest one where two start at the same place.
    std::size_t next = std::string_view::npos, length = 0;
    for (const std::string& secret : secrets_) {
      const std::size_t found = text.find(secret, at);
      if (found < next) {
        next = found;
        length = secret.size();
      }
    }
    if (next == std::string_view::npos) {
      std::fwrite(text.data() + at, 1, text.size() - at, stream);
      return;
    }
    std::fwrite(text.data() + at, 1, next - at, stream);
    std::fwrite(KorOmxJsonCredentialMask, 1, maskLength, stream);
    at = next + length;
  }
}

void Output::Line(const std::string& text) const {
  WriteRedacted(stdout, text);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::Problem(const std::string& text) const {
  // A problem written over a progress line would be unreadable.
  if (progressShown_ && terminal_) {
    Write(stderr, "\r\033[K");
    SetProgressLineShown(false);
  }
  Write(stderr, Redact(text) + "\n");
}

void Output::Note(const std::string& text) const {
  if (verbose_) Problem(text);
}

void Output::WriteAnswerAsJson(const KorUnicodeString& answer) const {
  KorOmxJsonFormatOptions options;
  options.indent = 0;
  options.maskCredentials = true;
  KorUnicodeString compact;
  if (!answer.IsEmpty() && KorOmxJsonFormat(answer, compact, options) >= 0) {
    WriteRedacted(stdout, compact.Utf8());
  } else {
    WriteRedacted(stdout, KorOmxJsonQuote(answer).Utf8());
  }
}

void Output::WriteAnswerForPeople(const KorUnicodeString& answer) const {
  KorOmxJsonFormatOptions options;
  options.maskCredentials = true;
  KorUnicodeString pretty;
  if (KorOmxJsonFormat(answer, pretty, options) >= 0) {
    WriteRedacted(stdout, pretty.Utf8());
  } else {
    WriteRedacted(stdout, answer.Utf8());
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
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
    const std::string reason = ok ? std::string() : Reason(outcome, raised);
    std::string head = "{\"code\":" + std::to_string(outcome.code) + ",\"ok\":" + (ok ? "true" : "false") +
                       ",\"reason\":" + KorOmxJsonQuote(KorUnicodeString(std::string_view(reason))).Utf8() +
                       ",\"answer\":";
    WriteRedacted(stdout, head);
    if (outcome.jsonAnswer) {
      WriteRedacted(stdout, *outcome.jsonAnswer);
    } else {
      WriteAnswerAsJson(outcome.answer);
    }
    std::string tail = ",\"errors\":[";
    for (std::size_t i = 0; i < raised.size(); ++i) {
      if (i) tail += ',';
      tail += KorOmxJsonQuote(KorUnicodeString(std::string_view(raised[i]))).Utf8();
    }
    tail += ']';
    if (outcome.callError) tail += ",\"callError\":" + KorOmxJsonQuote(outcome.callError->c_str()).Utf8();
    tail += '}';
    Line(tail);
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

void Output::PollObserver(void* self, const char* operation, int iteration) {
  auto* output = static_cast<Output*>(self);
  if (!output || (!output->terminal_ && !output->verbose_)) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - output->progressStart_).count();
  const std::string label = output->progressLabel_.empty() ? std::string(operation ? operation : "call") : output->progressLabel_;
  char text[256];
  std::snprintf(text, sizeof text, "kordq: %s: iteration %d, %.1f s elapsed", label.c_str(), iteration, elapsed);
  if (output->terminal_) {
    // Flag first: a stop that comes as soon as the line is out must clear it.
    SetProgressLineShown(true);
    output->progressShown_ = true;
    Write(stderr, std::string("\r") + output->Redact(text) + "\033[K");
  } else {
    Write(stderr, output->Redact(text) + "\n");
  }
}

}  // namespace kordq_cli
