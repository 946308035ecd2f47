#include "KorDQSustainabilityWebserviceNRCClient.h"

#include "KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceNRCClient, KorDQSustainabilityWebserviceClient)

KorDQSustainabilityWebserviceNRCClient::KorDQSustainabilityWebserviceNRCClient() = default;

KorDQSustainabilityWebserviceNRCClient::KorDQSustainabilityWebserviceNRCClient(
    const KorDQSustainabilityWebserviceNRCClient& other)
    : KorDQSustainabilityWebserviceClient(other) {}

KorDQSustainabilityWebserviceNRCClient& KorDQSustainabilityWebserviceNRCClient::operator=(
    const KorDQSustainabilityWebserviceNRCClient& other) {
  KorDQSustainabilityWebserviceClient::operator=(other);
  return *this;
}

KorDQSustainabilityWebserviceNRCClient::~KorDQSustainabilityWebserviceNRCClient() = default;

KorHRESULT KorDQSustainabilityWebserviceNRCClient::SendRequest(const KorUnicodeString&,
                                                               KorDQSustainabilityRequestPayload*&,
                                                               KorDQSustainabilityWebserviceResult*&) {
  return KOR_E_NOTIMPL;
}
