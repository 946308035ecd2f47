// The JSON kordq makes itself (the --json object, the answers of discover, cockpit, metric-key,
// error-message and doctor, the --record files), written member by member to a sink, with the
// commas and brackets kept by the writer rather than by each caller. Strings are quoted by the
// platform (KorOmxJsonQuote). The platform's object model holds only strings and arrays of
// strings, so values of other types are written here.
//
//   std::string text;
//   JsonWriter json(text);
//   json.BeginObject().Key("code").Number(0).Key("errors").BeginArray().EndArray().EndObject();
#ifndef KORDQ_JSON_WRITER_H
#define KORDQ_JSON_WRITER_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kordq_cli {

class JsonWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit JsonWriter(Sink sink) : sink_(std::move(sink)) {}
  explicit JsonWriter(std::string& out) : sink_([&out](std::string_view piece) { out.append(piece); }) {}

  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(long long value);
  // With six decimals, as kordq has always written times.
  JsonWriter& Number(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // A JSON text made elsewhere, written as it is.
  JsonWriter& Raw(std::string_view json);
  // A value that `write` sends to the same sink itself (a large answer, written as it is formatted).
  JsonWriter& Embedded(const std::function<void()>& write);

 private:
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  void Separate();

  Sink sink_;
  std::vector<bool> first_;  // per open bracket: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace kordq_cli

#endif
