// Assertion and fatal-error reports.
#include "KorAssert.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "KorCoreInternal.h"

namespace {

// One write per report, so reports from several threads do not interleave.
void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void __OmyAssertionFailed(const char* file, int line, const char* check) {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (sink.recording) {
    sink.records.push_back({file ? file : "", line, check ? check : ""});
    return;
  }
  if (!sink.shown) return;
  std::string text = "assertion failed at ";
  text += file ? file : "?";
  text += ':';
  text += std::to_string(line);
  if (check && *check) {
    text += ": ";
    text += check;
  }
  text += '\n';
  WriteLine(text);
}

void KorShowAssertionReports(bool shown) {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.shown = shown;
}

void KorFatalErrorSimple(const char* text, const char* file, int line) {
  std::string out = "fatal error";
  if (file) {
    out += " at ";
    out += file;
    out += ':';
    out += std::to_string(line);
  }
  out += ": ";
  out += text ? text : "";
  out += '\n';
  WriteLine(out);
  std::abort();
}

KorCoreAssertionSink& KorCoreAssertionSinkState() {
  static KorCoreAssertionSink* s = new KorCoreAssertionSink;
  return *s;
}
