// KorQuilError: a knowledge-engine error: a message and a severity about a source.
#ifndef KorQuilError_h
#define KorQuilError_h

#include "KorQuilErrorSeverity.h"
#include "KorQuilEvent.h"
#include "KorUnicodeString.h"

class KOR_PLATFORM_API KorQuilError : public KorQuilEvent {
 public:
  KorQuilError(const KorUnicodeString& message = KorUnicodeString(),
               const KorBaseUnknown_var& source = KorBaseUnknown_var(),
               KorQuilErrorSeverity::Severity severity = KorQuilErrorSeverity::Error);
  KorQuilError(const KorQuilError&);
  ~KorQuilError() override;

  KOR_CORE_DECLARE_CLASS()

  // Slots after those of KorQuilEvent, in this order.
  virtual KorQuilError& operator=(const KorQuilError& other);
  virtual KorUnicodeString ToString() const;    // "severity: message"
  virtual KorUnicodeString GetSummary() const;  // the message
  virtual KorQuilError* Clone() const;          // made with the component allocator; null when it fails
  virtual const char* GetErrorType() const;     // the class name
  virtual int IsEqual(const KorQuilError& other) const;
  virtual int IsOfSameType(const KorQuilError& other) const;
  virtual int IsEquivalent(const KorQuilError& other) const;
  virtual int operator==(const KorQuilError& other) const;
  // Hands this error to the installed error manager: 1 when there was one, else 0.
  virtual int Throw() const;

  using KorQuilEvent::IsEqual;
  using KorQuilEvent::operator==;
  using KorQuilEvent::operator=;

  const KorUnicodeString& GetMessage() const noexcept { return message_; }
  KorQuilErrorSeverity::Severity GetSeverity() const noexcept { return severity_; }

 private:
  KorUnicodeString message_;
  KorQuilErrorSeverity::Severity severity_;
};

#endif
