/*
 * A web service client that builds and copies like its base, connector included, but sends
 * nothing: its one request method answers every call with a not-implemented code.
 */
#include "KorDQSustainabilityWebserviceNRCClient.h"

#include "internal/KorDQSustainabilityRegistration.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityWebserviceNRCClient, KorDQSustainabilityWebserviceClient)

KorDQSustainabilityWebserviceNRCClient::KorDQSustainabilityWebserviceNRCClient() = default;

// Copies share the connector, as the base's do.
KorDQSustainabilityWebserviceNRCClient::KorDQSustainabilityWebserviceNRCClient(
    const KorDQSustainabilityWebserviceNRCClient& other) = default;
KorDQSustainabilityWebserviceNRCClient& KorDQSustainabilityWebserviceNRCClient::operator=(
    const KorDQSustainabilityWebserviceNRCClient& other) = default;

KorDQSustainabilityWebserviceNRCClient::~KorDQSustainabilityWebserviceNRCClient() = default;

// The parameters are unnamed because none is read: no connector is fetched, and payload and result
// stay as the caller passed them, null or not, so only the return code tells the outcome.
KorHRESULT KorDQSustainabilityWebserviceNRCClient::SendRequest(const KorUnicodeString&,
                                                               KorDQSustainabilityRequestPayload*&,
                                                               KorDQSustainabilityWebserviceResult*&) {
  return KOR_E_NOTIMPL;
}
