#include "KorDQSustainabilityErrorsManager.h"

#include <cstring>

#include "KorLifErrorManager.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityErrorsManager, KorLifError)

namespace {
// Every text of `source` into `target`. KorLifError declares its copy constructor, so its copy
// assignment is the implicit one, which compilers call deprecated; it is the one that copies
// its two free texts, which have no setter.
void CopyTexts(KorLifError& target, const KorLifError& source) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-copy"
  target = source;
#pragma GCC diagnostic pop
}
}  // namespace

// Both constructors make the base from texts that need no memory, then copy the texts: a
// constructor has no code to return, and texts that cannot be copied for want of memory leave
// empty ones instead of throwing into the caller.
KorDQSustainabilityErrorsManager::KorDQSustainabilityErrorsManager(const KorUnicodeString& message,
                                                                   const KorBaseUnknown_var& source,
                                                                   KorQuilErrorSeverity::Severity severity,
                                                                   const char* narrowText,
                                                                   const KorUnicodeString& secondText)
    : KorLifError(KorUnicodeString(), source, severity, "", KorUnicodeString()) {
  kdq::internal::GuardedHere([&] { CopyTexts(*this, KorLifError(message, source, severity, narrowText, secondText)); },
                             [](bool) noexcept {});
}

KorDQSustainabilityErrorsManager::KorDQSustainabilityErrorsManager(const KorDQSustainabilityErrorsManager& other)
    : KorLifError(KorUnicodeString(), other.GetSource(), other.GetSeverity(), "", KorUnicodeString()) {
  kdq::internal::GuardedHere([&] { CopyTexts(*this, other); }, [](bool) noexcept {});
}

KorDQSustainabilityErrorsManager& KorDQSustainabilityErrorsManager::operator=(
    const KorDQSustainabilityErrorsManager& other) {
  kdq::internal::GuardedHere([&] { KorQuilError::operator=(other); }, [](bool) noexcept {});
  return *this;
}

KorDQSustainabilityErrorsManager::~KorDQSustainabilityErrorsManager() = default;

KorQuilError* KorDQSustainabilityErrorsManager::Clone() const {
  auto* copy = new KorDQSustainabilityErrorsManager(*this);  // null when the allocator fails
  // A copy whose texts could not be made is no copy: null, as when the object itself could not.
  if (copy && (copy->GetMessage() != GetMessage() || std::strcmp(copy->GetNarrowText(), GetNarrowText()) != 0 ||
               copy->GetSecondText() != GetSecondText())) {
    copy->Release();
    return nullptr;
  }
  return copy;
}

int KorDQSustainabilityErrorsManager::Throw() const {
  // An engine's manager that throws (out of memory while it keeps its copy) gives 0: the error
  // did not reach it. Inside a library operation the exception ends that operation instead.
  return kdq::internal::Guarded(
      [this] {
        KorQuilErrorManagerBase* manager = KorLifErrorManager::Instance();
        if (!manager) return 0;
        manager->ErrorThrow(this);
        return 1;
      },
      [](bool) noexcept { return 0; });
}
