/*
 * Sends JSON to a sink piece by piece as calls arrive. Each key or value first passes one
 * separator step, which uses a stack with one flag per open bracket to decide on a comma. Callers
 * must pair brackets and follow each key with one value.
 */
#include "JsonWriter.h"

#include "KorOmxJsonFormat.h"
#include "KorUnicodeString.h"

namespace kordq_cli {

void JsonWriter::Separate() {
  // The colon already separates a key from its value, so this one comma is skipped.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  // In [1,2] the flag is true before 1 and false before 2, so only 2 gets a comma.
  if (!first_.back()) sink_(",");
  first_.back() = false;
}

JsonWriter& JsonWriter::Open(char bracket) {
  Separate();
  sink_(std::string_view(&bracket, 1));
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  if (!first_.empty()) first_.pop_back();
  sink_(std::string_view(&bracket, 1));
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  Separate();
  sink_(KorOmxJsonQuote(KorUnicodeString(name)).Utf8());
  sink_(":");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  sink_(KorOmxJsonQuote(KorUnicodeString(text)).Utf8());
  return *this;
}

JsonWriter& JsonWriter::Number(long long value) {
  Separate();
  sink_(std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  Separate();
  sink_(std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  sink_(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  sink_("null");
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  sink_(json);
  return *this;
}

JsonWriter& JsonWriter::Embedded(const std::function<void()>& write) {
  Separate();
  write();
  return *this;
}

}  // namespace kordq_cli
