#include "KorDQSustainabilityWebserviceClient.h"

#include "KorDQSustainabilityConnector.h"
#include "internal/KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceClient, KorBaseUnknown)

// Null when the allocation fails: the client then has no connector and cannot send.
KorDQSustainabilityWebserviceClient::KorDQSustainabilityWebserviceClient()
    : connector_(new KorDQSustainabilityConnector()) {}

// Copies share the connector: the holder takes a reference of its own, and gives up the
// target's former one on assignment.
KorDQSustainabilityWebserviceClient::KorDQSustainabilityWebserviceClient(
    const KorDQSustainabilityWebserviceClient& other) = default;
KorDQSustainabilityWebserviceClient& KorDQSustainabilityWebserviceClient::operator=(
    const KorDQSustainabilityWebserviceClient& other) = default;
KorDQSustainabilityWebserviceClient::~KorDQSustainabilityWebserviceClient() = default;

KorHRESULT KorDQSustainabilityWebserviceClient::GetConnector(KorDQSustainabilityConnector*& connector) {
  connector = connector_.get();
  return KOR_S_OK;
}
