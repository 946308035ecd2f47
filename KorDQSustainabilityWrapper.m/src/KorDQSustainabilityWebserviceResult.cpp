/*
 * Holds the text of one service answer and picks the error objects out of it on request. The text
 * is stored unparsed, so bad JSON shows up only in GetErrors, which parses it afresh on each call
 * through AppendErrors. Copies and accessors run under the guard helpers, which turn exceptions
 * into return values.
 */
#include "KorDQSustainabilityWebserviceResult.h"

#include "KorOmxJsonArray.h"
#include "KorOmxUTF8String.h"
#include "internal/KorDQSustainabilityFailures.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceResult, KorBaseUnknown)

KorDQSustainabilityWebserviceResult::KorDQSustainabilityWebserviceResult() = default;

// Both constructors carry their argument's text, or none when memory runs out; an assignment
// that runs out of memory leaves the target as it was. None throws.
KorDQSustainabilityWebserviceResult::KorDQSustainabilityWebserviceResult(const KorUnicodeString& answer) {
  // GuardedHere catches at any depth; Guarded would let the exception out when the object is built
  // inside another guarded operation.
  kdq::internal::GuardedHere([&] { answer_ = answer; }, [](bool) noexcept {});
}

KorDQSustainabilityWebserviceResult::KorDQSustainabilityWebserviceResult(
    const KorDQSustainabilityWebserviceResult& other)
    : KorBaseUnknown(other) {
  kdq::internal::GuardedHere([&] { answer_ = other.answer_; }, [](bool) noexcept {});
}
KorDQSustainabilityWebserviceResult& KorDQSustainabilityWebserviceResult::operator=(
    const KorDQSustainabilityWebserviceResult& other) {
  kdq::internal::GuardedHere([&] { answer_ = other.answer_; }, [](bool) noexcept {});
  return *this;
}

KorDQSustainabilityWebserviceResult::~KorDQSustainabilityWebserviceResult() = default;

// Unlike the constructors, this tells the caller of a failed copy, through the returned code.
KorHRESULT KorDQSustainabilityWebserviceResult::SetResult(const KorUnicodeString& answer) {
  return kdq::internal::Guarded([&] {
    answer_ = answer;
    return KOR_S_TRUE;
  });
}

KorUnicodeString KorDQSustainabilityWebserviceResult::GetResult() const {
  // As the outermost operation, a failed copy gives an empty string, which looks the same as an
  // empty answer.
  return kdq::internal::Guarded([this] { return answer_; }, [](bool) noexcept { return KorUnicodeString(); });
}

KorHRESULT KorDQSustainabilityWebserviceResult::Append(const KorDQSustainabilityWebserviceResult*) { return KOR_S_OK; }

KorHRESULT KorDQSustainabilityWebserviceResult::GetErrors(std::vector<KorOmxJsonObject>& errors) const {
  // Out of memory appends nothing: the errors found so far are taken back.
  const std::size_t before = errors.size();
  return kdq::internal::Guarded([&] { return AppendErrors(errors); },
                                [&](bool outOfMemory) noexcept {
                                  // With 2 entries on entry and 1 appended before the failure,
                                  // erasing from index 2 leaves the caller's 2.
                                  errors.erase(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end());
                                  return outOfMemory ? KOR_E_OUTOFMEMORY : KOR_E_UNEXPECTED;
                                });
}

KorHRESULT KorDQSustainabilityWebserviceResult::AppendErrors(std::vector<KorOmxJsonObject>& errors) const {
  KorOmxJsonObject answer;
  // Running out of memory while parsing leaves as an exception, so only other failures reach the
  // check below.
  const KorHRESULT rc = kdq::internal::ThrowIfOutOfMemory(answer.LoadFromString(KorOmxUTF8String(answer_)));
  if (rc < 0) return kdq::internal::ReportedFailure(rc);
  if (answer.Has("errors")) {
    const KorOmxJsonArray list = answer.OptJsonArray("errors");
    // Positions start at 1, so a list of 3 is read at 1, 2 and 3; unreadable or empty elements are
    // skipped.
    for (int position = 1; position <= list.Length(); ++position) {
      KorOmxJsonObject error;
      if (kdq::internal::ThrowIfOutOfMemory(list.GetJsonObject(position, error)) >= 0 && !error.IsEmpty())
        errors.push_back(error);
    }
  }
  // Checked independently of "errors": two listed objects plus a single one append three, the
  // single one last.
  if (answer.Has("error")) {
    const KorOmxJsonObject error = answer.OptJsonObject("error");
    if (!error.IsEmpty()) errors.push_back(error);
  }
  // The same code whether or not errors were found: callers judge by the growth of `errors`.
  return KOR_E_FAIL;
}
