#include "KorDQSustainabilityErrorsManager.h"

#include "KorDQSustainabilityRegistration.h"
#include "KorLifErrorManager.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityErrorsManager, KorLifError)

KorDQSustainabilityErrorsManager::KorDQSustainabilityErrorsManager(const KorUnicodeString& message,
                                                                   const KorBaseUnknown_var& source,
                                                                   KorQuilErrorSeverity::Severity severity,
                                                                   const char* narrowText,
                                                                   const KorUnicodeString& secondText)
    : KorLifError(message, source, severity, narrowText, secondText) {}

KorDQSustainabilityErrorsManager::KorDQSustainabilityErrorsManager(const KorDQSustainabilityErrorsManager& other)
    : KorLifError(other) {}

KorDQSustainabilityErrorsManager& KorDQSustainabilityErrorsManager::operator=(
    const KorDQSustainabilityErrorsManager& other) {
  KorQuilError::operator=(other);
  return *this;
}

KorDQSustainabilityErrorsManager::~KorDQSustainabilityErrorsManager() = default;

KorQuilError* KorDQSustainabilityErrorsManager::Clone() const {
  return new KorDQSustainabilityErrorsManager(*this);  // null when the allocator fails
}

int KorDQSustainabilityErrorsManager::Throw() const {
  KorQuilErrorManagerBase* manager = KorLifErrorManager::Instance();
  if (!manager) return 0;
  manager->ErrorThrow(this);
  return 1;
}
