// Knowledge-engine events and errors, and the process's error manager.
#include <cstring>

#include "KorCoreInternal.h"
#include "KorLifError.h"
#include "KorLifErrorManager.h"
#include "KorQuilError.h"
#include "KorQuilErrorManagerBase.h"
#include "KorQuilEvent.h"

// The registration operations every class here shares; the base class names the base
// meta-class, so IsAKindOf follows the chain of bases.
#define KOR_CORE_REGISTER_CLASS(Class, Base)                                                  \
  namespace {                                                                                 \
  std::atomic<KorMetaClass*> g_meta_##Class{nullptr};                                         \
  }                                                                                           \
  KorMetaClass* Class::MetaObject() {                                                         \
    return KorCoreRetrieveMetaOnce(g_meta_##Class, #Class, &Base::MetaObject, sizeof(Class)); \
  }                                                                                           \
  const char* Class::ClassName() { return MetaObject()->ClassName(); }                        \
  const KorGUID& Class::ClassId() { return MetaObject()->ClassId(); }                         \
  KorBaseUnknown* Class::CreateItself() { return nullptr; }                                   \
  KorMetaClass* Class::GetMetaObject() const { return MetaObject(); }                         \
  const char* Class::IsA() const { return MetaObject()->ClassName(); }                        \
  int Class::IsAKindOf(const char* name) const { return MetaObject()->IsAKindOf(name); }

// Three classes are registered here in a chain, so a KorLifError also answers IsAKindOf for
// KorQuilError and KorQuilEvent. An event carries its source; an error adds a message and a
// severity, and a KorLifError two more texts. Equality is built in layers, from class name and
// message up to severity and source. Throw passes an error to whichever manager SetInstance last
// put into one atomic pointer, so a manager has to be installed before errors can reach it.
KOR_CORE_REGISTER_CLASS(KorQuilEvent, KorBaseUnknown)
KOR_CORE_REGISTER_CLASS(KorQuilError, KorQuilEvent)
KOR_CORE_REGISTER_CLASS(KorLifError, KorQuilError)

// ---- KorQuilEvent ----------------------------------------------------------------------------

KorQuilEvent::KorQuilEvent(const KorBaseUnknown_var& source) : source_(source) {}
KorQuilEvent::KorQuilEvent(const KorQuilEvent& o) = default;
KorQuilEvent::~KorQuilEvent() = default;

KorQuilEvent& KorQuilEvent::operator=(const KorQuilEvent& other) {
  if (this != &other) source_ = other.source_;
  return *this;
}

KorBaseUnknown_var KorQuilEvent::GetSource() const { return source_; }
// The IsEqual of KorQuilError takes another parameter type, so it is an overload and no override
// of this one: here the source alone decides.
int KorQuilEvent::IsEqual(const KorQuilEvent& other) const { return source_ == other.source_ ? 1 : 0; }
int KorQuilEvent::operator==(const KorQuilEvent& other) const { return IsEqual(other); }
// There is no event bus in this platform: an event goes nowhere.
KorHRESULT KorQuilEvent::SendEvent() { return KOR_E_NOTIMPL; }

// ---- KorQuilError ----------------------------------------------------------------------------

KorQuilError::KorQuilError(const KorUnicodeString& message, const KorBaseUnknown_var& source,
                           KorQuilErrorSeverity::Severity severity)
    : KorQuilEvent(source), message_(message), severity_(severity) {}
KorQuilError::KorQuilError(const KorQuilError& o) = default;
KorQuilError::~KorQuilError() = default;

// Copies source, message and severity only; fields added by a derived class keep their values.
KorQuilError& KorQuilError::operator=(const KorQuilError& other) {
  if (this != &other) {
    KorQuilEvent::operator=(other);
    message_ = other.message_;
    severity_ = other.severity_;
  }
  return *this;
}

KorUnicodeString KorQuilError::ToString() const {
  // Any severity other than Warning and Information reads as "Error". A Warning with the message
  // "disk full" gives "Warning: disk full".
  const char* level = severity_ == KorQuilErrorSeverity::Warning       ? "Warning"
                      : severity_ == KorQuilErrorSeverity::Information ? "Information"
                                                                       : "Error";
  KorUnicodeString s(level);
  s += ": ";
  s += message_;
  return s;
}

KorUnicodeString KorQuilError::GetSummary() const { return message_; }

// Nothing here keeps the new object, so releasing it falls to the caller.
KorQuilError* KorQuilError::Clone() const { return new KorQuilError(*this); }

const char* KorQuilError::GetErrorType() const { return IsA(); }

// Compares the text of the names for an exact match; the chain of bases plays no part.
int KorQuilError::IsOfSameType(const KorQuilError& other) const { return std::strcmp(IsA(), other.IsA()) == 0 ? 1 : 0; }

// Severity and source are left out: a Warning and an Information with the same class name and
// message are equivalent, yet not equal.
int KorQuilError::IsEquivalent(const KorQuilError& other) const {
  return IsOfSameType(other) && message_ == other.message_ ? 1 : 0;
}

int KorQuilError::IsEqual(const KorQuilError& other) const {
  // The qualified call is needed: a plain IsEqual(other) would pick this same overload and recurse
  // without end.
  return IsEquivalent(other) && severity_ == other.severity_ && KorQuilEvent::IsEqual(other) ? 1 : 0;
}

int KorQuilError::operator==(const KorQuilError& other) const { return IsEqual(other); }

int KorQuilError::Throw() const {
  // Loaded once, so the null test and the call use the same pointer even if SetInstance swaps it
  // in between.
  KorQuilErrorManagerBase* manager = KorLifErrorManager::Instance();
  // With no manager installed the error is dropped, and 0 tells the caller so.
  if (!manager) return 0;
  // The manager receives the caller's own object, not a copy.
  manager->ErrorThrow(this);
  return 1;
}

// ---- KorLifError -----------------------------------------------------------------------------

KorLifError::KorLifError(const KorUnicodeString& message, const KorBaseUnknown_var& source,
                         KorQuilErrorSeverity::Severity severity, const char* narrowText,
                         const KorUnicodeString& secondText)
    : KorQuilError(message, source, severity), narrow_(narrowText ? narrowText : ""), second_(secondText) {}
KorLifError::KorLifError(const KorLifError& o) = default;
KorLifError::~KorLifError() = default;

// Builds the derived type so that narrow_ and second_ are copied too; the base version would make
// a plain KorQuilError.
KorQuilError* KorLifError::Clone() const { return new KorLifError(*this); }

// ---- the error manager -----------------------------------------------------------------------

KorQuilErrorManagerBase::~KorQuilErrorManagerBase() = default;

namespace {
// Not an owner: nothing here deletes the manager.
std::atomic<KorQuilErrorManagerBase*> g_errorManager{nullptr};
}

// The acquire load pairs with the exchange in SetInstance, so a thread that sees the pointer also
// sees the manager fully built.
KorQuilErrorManagerBase* KorLifErrorManager::Instance() { return g_errorManager.load(std::memory_order_acquire); }

// Returns the manager replaced, or null if there was none, so a caller can restore it later;
// passing null uninstalls the current one.
KorQuilErrorManagerBase* KorLifErrorManager::SetInstance(KorQuilErrorManagerBase* manager) {
  return g_errorManager.exchange(manager, std::memory_order_acq_rel);
}
