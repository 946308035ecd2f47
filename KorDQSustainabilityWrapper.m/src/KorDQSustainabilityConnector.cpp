#include "KorDQSustainabilityConnector.h"

#include "KorDQSustainabilityRegistration.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityServiceConstants.h"
#include "KorDQSustainabilityToolbox.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityConnector, KorBaseUnknown)

KorDQSustainabilityConnector::KorDQSustainabilityConnector() : headers_(new KorDQSustainabilityRequestHeaders()) {
  // Neither look-up stops the construction: a missing endpoint is looked for again later,
  // and a missing context only means no "SecurityContext" header.
  KorDQSustainabilityToolbox::GetArdentisCoreWebserviceUrl(endpoint_);
  KorUnicodeString context;
  KorDQSustainabilityToolbox::GetSecurityContext(context);
  if (!headers_) return;
  headers_->SetHeader(kordq::kContentTypeHeader, kordq::kFormContentType);
  if (!context.IsEmpty()) headers_->SetHeader("SecurityContext", context.ConvertToChar());
}

// Copies share the header set: the holder takes a reference of its own, and gives up the
// target's former one on assignment.
KorDQSustainabilityConnector::KorDQSustainabilityConnector(const KorDQSustainabilityConnector& other) = default;
KorDQSustainabilityConnector& KorDQSustainabilityConnector::operator=(const KorDQSustainabilityConnector& other) =
    default;
KorDQSustainabilityConnector::~KorDQSustainabilityConnector() = default;

KorHRESULT KorDQSustainabilityConnector::GetCoreWebServiceEndPoint(KorUnicodeString& endpoint) {
  if (endpoint_.IsEmpty()) KorDQSustainabilityToolbox::GetArdentisCoreWebserviceUrl(endpoint_);
  endpoint = endpoint_;
  return KOR_S_TRUE;
}

KorHRESULT KorDQSustainabilityConnector::GetHeaders(KorDQSustainabilityRequestHeaders*& headers) {
  headers = headers_.get();
  return KOR_S_OK;
}

KorHRESULT KorDQSustainabilityConnector::SetHeader(const KorUnicodeString& name, const KorUnicodeString& value) {
  if (!headers_) return KOR_E_FAIL;
  return headers_->SetHeader(name.ConvertToChar(), value.ConvertToChar());
}
