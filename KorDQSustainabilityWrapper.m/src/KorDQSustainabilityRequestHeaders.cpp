#include "KorDQSustainabilityRequestHeaders.h"

#include "KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityRequestHeaders, KorBaseUnknown)

namespace {
// A header line: name, colon, value. Made from a zero-terminated text, so a name or value
// with a zero byte inside ends the line there.
KorUnicodeString HeaderLine(const std::string& name, const std::string& value) {
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append(1, ':').append(value);
  return KorUnicodeString(line.c_str());
}
}  // namespace

KorDQSustainabilityRequestHeaders::KorDQSustainabilityRequestHeaders() = default;

// Both carry every header of the source (assigning an object to itself leaves it as it was).
KorDQSustainabilityRequestHeaders::KorDQSustainabilityRequestHeaders(const KorDQSustainabilityRequestHeaders& other) =
    default;
KorDQSustainabilityRequestHeaders& KorDQSustainabilityRequestHeaders::operator=(
    const KorDQSustainabilityRequestHeaders& other) = default;

KorDQSustainabilityRequestHeaders::~KorDQSustainabilityRequestHeaders() = default;

KorHRESULT KorDQSustainabilityRequestHeaders::SetHeader(const std::string& name, const std::string& value) {
  headers_[name] = value;
  return KOR_S_OK;
}

KorHRESULT KorDQSustainabilityRequestHeaders::GetHeader(const std::string& name, std::string& value) {
  value = headers_[name];
  return KOR_S_OK;
}

KorOmxArray<KorUnicodeString> KorDQSustainabilityRequestHeaders::toOmxArray() const {
  KorOmxArray<KorUnicodeString> lines;
  for (const auto& [name, value] : headers_) lines.Append(HeaderLine(name, value));
  return lines;
}

KorUnicodeString KorDQSustainabilityRequestHeaders::toString() const {
  KorUnicodeString text;
  for (const auto& [name, value] : headers_) text += HeaderLine(name, value);
  return text;
}
