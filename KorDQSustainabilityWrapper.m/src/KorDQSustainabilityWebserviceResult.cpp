#include "KorDQSustainabilityWebserviceResult.h"

#include "KorDQSustainabilityFailures.h"
#include "KorDQSustainabilityRegistration.h"
#include "KorOmxJsonArray.h"
#include "KorOmxUTF8String.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceResult, KorBaseUnknown)

KorDQSustainabilityWebserviceResult::KorDQSustainabilityWebserviceResult() = default;

KorDQSustainabilityWebserviceResult::KorDQSustainabilityWebserviceResult(const KorUnicodeString& answer)
    : answer_(answer) {}

// Both carry the source's answer.
KorDQSustainabilityWebserviceResult::KorDQSustainabilityWebserviceResult(
    const KorDQSustainabilityWebserviceResult& other) = default;
KorDQSustainabilityWebserviceResult& KorDQSustainabilityWebserviceResult::operator=(
    const KorDQSustainabilityWebserviceResult& other) = default;

KorDQSustainabilityWebserviceResult::~KorDQSustainabilityWebserviceResult() = default;

KorHRESULT KorDQSustainabilityWebserviceResult::SetResult(const KorUnicodeString& answer) {
  answer_ = answer;
  return KOR_S_TRUE;
}

KorUnicodeString KorDQSustainabilityWebserviceResult::GetResult() const { return answer_; }

KorHRESULT KorDQSustainabilityWebserviceResult::Append(const KorDQSustainabilityWebserviceResult*) { return KOR_S_OK; }

KorHRESULT KorDQSustainabilityWebserviceResult::GetErrors(std::vector<KorOmxJsonObject>& errors) const {
  KorOmxJsonObject answer;
  const KorHRESULT rc = answer.LoadFromString(KorOmxUTF8String(answer_));
  if (rc < 0) return kordq::ReportedFailure(rc);
  if (answer.Has("errors")) {
    const KorOmxJsonArray list = answer.OptJsonArray("errors");
    for (int position = 1; position <= list.Length(); ++position) {
      KorOmxJsonObject error;
      if (list.GetJsonObject(position, error) >= 0 && !error.IsEmpty()) errors.push_back(error);
    }
  }
  if (answer.Has("error")) {
    const KorOmxJsonObject error = answer.OptJsonObject("error");
    if (!error.IsEmpty()) errors.push_back(error);
  }
  // The same code whether or not errors were found: callers judge by the growth of `errors`.
  return KOR_E_FAIL;
}
