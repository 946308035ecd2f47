#include "KorDQSustainabilityWebserviceClient.h"

#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceClient, KorBaseUnknown)

// Null when the allocation fails: the client then has no connector and cannot send.
KorDQSustainabilityWebserviceClient::KorDQSustainabilityWebserviceClient()
    : connector_(new KorDQSustainabilityConnector()) {}

KorDQSustainabilityWebserviceClient::KorDQSustainabilityWebserviceClient(
    const KorDQSustainabilityWebserviceClient& other)
    : KorBaseUnknown(other), connector_(other.connector_) {
  if (connector_) connector_->AddRef();
}

KorDQSustainabilityWebserviceClient& KorDQSustainabilityWebserviceClient::operator=(
    const KorDQSustainabilityWebserviceClient& other) {
  if (this == &other) return *this;
  KorBaseUnknown::operator=(other);
  // Take the new reference before giving up the old one: both may be the same connector.
  if (other.connector_) other.connector_->AddRef();
  if (connector_) connector_->Release();
  connector_ = other.connector_;
  return *this;
}

KorDQSustainabilityWebserviceClient::~KorDQSustainabilityWebserviceClient() {
  if (connector_) connector_->Release();
  connector_ = nullptr;
}

KorHRESULT KorDQSustainabilityWebserviceClient::GetConnector(KorDQSustainabilityConnector*& connector) {
  connector = connector_;
  return KOR_S_OK;
}
