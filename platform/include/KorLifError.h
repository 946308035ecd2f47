// KorLifError: the knowledge-engine error raised by modules (message, source, severity and
// two free texts kept for the engine).
#ifndef KorLifError_h
#define KorLifError_h

#include <string>

#include "KorQuilError.h"

class KOR_PLATFORM_API KorLifError : public KorQuilError {
 public:
  KorLifError(const KorUnicodeString& message, const KorBaseUnknown_var& source,
              KorQuilErrorSeverity::Severity severity, const char* narrowText, const KorUnicodeString& secondText);
  KorLifError(const KorLifError&);
  ~KorLifError() override;

  KOR_CORE_DECLARE_CLASS()

  KorQuilError* Clone() const override;
  using KorQuilError::operator=;

  const char* GetNarrowText() const noexcept { return narrow_.c_str(); }
  const KorUnicodeString& GetSecondText() const noexcept { return second_; }

 private:
  std::string narrow_;
  KorUnicodeString second_;
};

#endif
