// KorDQSustainabilityWebserviceResult: the answer text of a web service call, and the error
// objects ("errors" array, then "error" object) that the answer carries. A component; one
// thread at a time. No operation lets an exception out: out of memory gives KOR_E_OUTOFMEMORY
// with the answer unchanged, or the empty text from GetResult.
#ifndef KorDQSustainabilityWebserviceResult_h
#define KorDQSustainabilityWebserviceResult_h

#include <vector>

#include "KorDQSustainabilityComponent.h"
#include "KorOmxJsonObject.h"
#include "KorUnicodeString.h"

class KORDQ_API KorDQSustainabilityWebserviceResult : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityWebserviceResult)
 public:
  KorDQSustainabilityWebserviceResult();
  // Both carry their argument's text, as assignment does.
  explicit KorDQSustainabilityWebserviceResult(const KorUnicodeString& answer);
  KorDQSustainabilityWebserviceResult(const KorDQSustainabilityWebserviceResult& other);
  KorDQSustainabilityWebserviceResult& operator=(const KorDQSustainabilityWebserviceResult& other);
  ~KorDQSustainabilityWebserviceResult() override;

  KorHRESULT SetResult(const KorUnicodeString& answer);  // 1
  KorUnicodeString GetResult() const;
  KorHRESULT Append(const KorDQSustainabilityWebserviceResult* other);  // does nothing; 0
  // Appends the answer's error objects to `errors` (never cleared). KOR_E_FAIL when the answer
  // is a JSON object (whether or not it held errors: judge by the growth of `errors`), else
  // the JSON reader's negative code.
  // Out of memory gives KOR_E_OUTOFMEMORY and appends nothing.
  KorHRESULT GetErrors(std::vector<KorOmxJsonObject>& errors) const;

 private:
  KorHRESULT AppendErrors(std::vector<KorOmxJsonObject>& errors) const;
  KorUnicodeString answer_;
};

#endif
