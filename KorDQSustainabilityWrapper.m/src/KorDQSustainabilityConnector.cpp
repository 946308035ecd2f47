#include "KorDQSustainabilityConnector.h"

#include <utility>

#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityRegistration.h"
#include "internal/KorDQSustainabilityServiceConstants.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityConnector, KorBaseUnknown)

KorDQSustainabilityConnector::KorDQSustainabilityConnector() : headers_(new KorDQSustainabilityRequestHeaders()) {
  // A constructor has no code to return: a resolution that runs out of memory leaves the
  // connector without endpoint, and the next GetCoreWebServiceEndPoint resolves both again.
  if (Resolve() < 0) endpoint_ = KorUnicodeString();
}

KorHRESULT KorDQSustainabilityConnector::Resolve() {
  return kdq::internal::GuardedHere(
      [this] {
        // Neither look-up stops the construction: a missing endpoint is looked for again later,
        // and a missing context only means no "SecurityContext" header.
        KorDQSustainabilityToolbox::GetArdentisCoreWebserviceUrl(endpoint_);
        KorUnicodeString context;
        KorDQSustainabilityToolbox::GetSecurityContext(context);
        unresolved_ = false;
        if (!headers_) return KOR_S_OK;
        headers_->SetHeader(kdq::internal::kContentTypeHeader, kdq::internal::kFormContentType);
        if (!context.IsEmpty()) headers_->SetHeader("SecurityContext", context.ConvertToChar());
        return KOR_S_OK;
      },
      [this](bool) noexcept {
        unresolved_ = true;
        return KOR_E_OUTOFMEMORY;
      });
}

// Copies share the header set: the holder takes a reference of its own, and gives up the
// target's former one on assignment.
// A copy that runs out of memory has no endpoint yet, and looks for it as any connector without one.
KorDQSustainabilityConnector::KorDQSustainabilityConnector(const KorDQSustainabilityConnector& other)
    : KorBaseUnknown(other), headers_(other.headers_), unresolved_(other.unresolved_) {
  kdq::internal::GuardedHere([&] { endpoint_ = other.endpoint_; }, [](bool) noexcept {});
}
// An assignment that runs out of memory leaves the target as it was.
KorDQSustainabilityConnector& KorDQSustainabilityConnector::operator=(const KorDQSustainabilityConnector& other) {
  kdq::internal::GuardedHere(
      [&] {
        KorUnicodeString endpoint = other.endpoint_;
        KorBaseUnknown::operator=(other);
        endpoint_ = std::move(endpoint);
        headers_ = other.headers_;
        unresolved_ = other.unresolved_;
      },
      [](bool) noexcept {});
  return *this;
}
KorDQSustainabilityConnector::~KorDQSustainabilityConnector() = default;

KorHRESULT KorDQSustainabilityConnector::GetCoreWebServiceEndPoint(KorUnicodeString& endpoint) {
  return kdq::internal::Guarded([&] {
    if (unresolved_) {
      if (Resolve() < 0) kdq::internal::ThrowOutOfMemory();
    } else if (endpoint_.IsEmpty()) {
      KorDQSustainabilityToolbox::GetArdentisCoreWebserviceUrl(endpoint_);
    }
    endpoint = endpoint_;
    return KOR_S_TRUE;
  });
}

KorHRESULT KorDQSustainabilityConnector::GetHeaders(KorDQSustainabilityRequestHeaders*& headers) {
  headers = headers_.get();
  return KOR_S_OK;
}

KorHRESULT KorDQSustainabilityConnector::SetHeader(const KorUnicodeString& name, const KorUnicodeString& value) {
  if (!headers_) return KOR_E_FAIL;
  return kdq::internal::Guarded([&] { return headers_->SetHeader(name.ConvertToChar(), value.ConvertToChar()); });
}
