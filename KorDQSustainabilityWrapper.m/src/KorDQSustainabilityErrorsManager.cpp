#include "KorDQSustainabilityErrorsManager.h"

#include "KorDQSustainabilityGuard.h"
#include "KorDQSustainabilityRegistration.h"
#include "KorLifErrorManager.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityErrorsManager, KorLifError)

KorDQSustainabilityErrorsManager::KorDQSustainabilityErrorsManager(const KorUnicodeString& message,
                                                                   const KorBaseUnknown_var& source,
                                                                   KorQuilErrorSeverity::Severity severity,
                                                                   const char* narrowText,
                                                                   const KorUnicodeString& secondText)
    : KorLifError(KorUnicodeString(), source, severity, narrowText, secondText) {
  // The message is copied after the base is made: a constructor has no code to return, and a
  // message that cannot be copied for want of memory leaves an empty one instead of throwing
  // into the caller. (The two free texts are the library's " ", which need no memory.)
  kordq::GuardedHere([&] { KorQuilError::operator=(KorQuilError(message, source, severity)); }, [](bool) noexcept {});
}

KorDQSustainabilityErrorsManager::KorDQSustainabilityErrorsManager(const KorDQSustainabilityErrorsManager& other)
    : KorLifError(KorUnicodeString(), other.GetSource(), other.GetSeverity(), other.GetNarrowText(),
                  other.GetSecondText()) {
  kordq::GuardedHere([&] { KorQuilError::operator=(other); }, [](bool) noexcept {});
}

KorDQSustainabilityErrorsManager& KorDQSustainabilityErrorsManager::operator=(
    const KorDQSustainabilityErrorsManager& other) {
  kordq::GuardedHere([&] { KorQuilError::operator=(other); }, [](bool) noexcept {});
  return *this;
}

KorDQSustainabilityErrorsManager::~KorDQSustainabilityErrorsManager() = default;

KorQuilError* KorDQSustainabilityErrorsManager::Clone() const {
  return new KorDQSustainabilityErrorsManager(*this);  // null when the allocator fails
}

int KorDQSustainabilityErrorsManager::Throw() const {
  // An engine's manager that throws (out of memory while it keeps its copy) gives 0: the error
  // did not reach it. Inside a library operation the exception ends that operation instead.
  return kordq::Guarded(
      [this] {
        KorQuilErrorManagerBase* manager = KorLifErrorManager::Instance();
        if (!manager) return 0;
        manager->ErrorThrow(this);
        return 1;
      },
      [](bool) noexcept { return 0; });
}
