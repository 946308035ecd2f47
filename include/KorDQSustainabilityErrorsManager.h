// KorDQSustainabilityErrorsManager: the error the library raises into the knowledge engine.
// Build one with a message, call Throw, destroy it: the engine's manager keeps a copy if it
// wants one. Nothing throws: a message that cannot be copied for want of memory leaves the
// error with an empty one, and a manager that throws makes Throw return 0.
//
// Threads: one object serves one thread at a time (its texts are plain values, copied without
// a lock); separate objects may be made, copied and thrown on any threads at once. Throw reads
// the installed manager atomically and calls its ErrorThrow on the calling thread, so a manager
// that receives errors from several threads guards itself. The library raises its errors on the
// thread of the operation that failed.
//
//   KorDQSustainabilityErrorsManager error(KorGetNlsString("SKorDQSustainabilityNLS", "CallFailed"));
//   error.Throw();
#ifndef KorDQSustainabilityErrorsManager_h
#define KorDQSustainabilityErrorsManager_h

#include "KorDQSustainabilityComponent.h"
#include "KorLifError.h"

class KORDQ_API KorDQSustainabilityErrorsManager : public KorLifError {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityErrorsManager)
 public:
  KorDQSustainabilityErrorsManager(const KorUnicodeString& message = KorUnicodeString(" "),
                                   const KorBaseUnknown_var& source = KorBaseUnknown_var(),
                                   KorQuilErrorSeverity::Severity severity = KorQuilErrorSeverity::Severity(0),
                                   const char* narrowText = " ",
                                   const KorUnicodeString& secondText = KorUnicodeString(" "));
  KorDQSustainabilityErrorsManager(const KorDQSustainabilityErrorsManager& other);
  KorDQSustainabilityErrorsManager& operator=(const KorDQSustainabilityErrorsManager& other);
  ~KorDQSustainabilityErrorsManager() override;

  // A copy made with the component allocator, owned by the receiver; null when out of memory.
  KorQuilError* Clone() const override;
  // Hands this error to the knowledge engine's error manager: 1, or 0 when there is none.
  int Throw() const override;
};

#endif
