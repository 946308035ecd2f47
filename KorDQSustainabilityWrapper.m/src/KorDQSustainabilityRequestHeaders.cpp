#include "KorDQSustainabilityRequestHeaders.h"

#include <utility>

#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityRegistration.h"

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
// A copy that runs out of memory is an empty set; an assignment that does leaves the target as it
// was. Neither throws.
KorDQSustainabilityRequestHeaders::KorDQSustainabilityRequestHeaders(const KorDQSustainabilityRequestHeaders& other)
    : KorBaseUnknown(other) {
  kdq::internal::GuardedHere([&] { headers_ = other.headers_; }, [this](bool) noexcept { headers_.clear(); });
}
KorDQSustainabilityRequestHeaders& KorDQSustainabilityRequestHeaders::operator=(
    const KorDQSustainabilityRequestHeaders& other) {
  kdq::internal::GuardedHere(
      [&] {
        std::unordered_map<std::string, std::string> copy = other.headers_;
        headers_.swap(copy);
      },
      [](bool) noexcept {});
  return *this;
}

KorDQSustainabilityRequestHeaders::~KorDQSustainabilityRequestHeaders() = default;

KorHRESULT KorDQSustainabilityRequestHeaders::SetHeader(const std::string& name, const std::string& value) {
  return kdq::internal::Guarded([&] {
    std::string copy = value;
    headers_[name] = std::move(copy);
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityRequestHeaders::GetHeader(const std::string& name, std::string& value) {
  return kdq::internal::Guarded([&] {
    value = headers_[name];
    return KOR_S_OK;
  });
}

KorOmxArray<KorUnicodeString> KorDQSustainabilityRequestHeaders::toOmxArray() const {
  // No lines when memory runs out: a partial set would read as the whole one.
  return kdq::internal::Guarded(
      [this] {
        KorOmxArray<KorUnicodeString> lines;
        for (const auto& [name, value] : headers_) lines.Append(HeaderLine(name, value));
        return lines;
      },
      [](bool) noexcept { return KorOmxArray<KorUnicodeString>(); });
}

KorUnicodeString KorDQSustainabilityRequestHeaders::toString() const {
  return kdq::internal::Guarded(
      [this] {
        KorUnicodeString text;
        for (const auto& [name, value] : headers_) text += HeaderLine(name, value);
        return text;
      },
      [](bool) noexcept { return KorUnicodeString(); });
}
