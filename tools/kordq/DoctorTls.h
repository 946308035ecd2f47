// kordq doctor's TLS lines: for each HTTPS host whose exchanges verified, the protocol version
// and the certificate's subject, issuer and expiry, with a warning when it expires within
// kExpiryWarning. A host whose verification failed is left to its failed step, which gives the
// cause and the advice.
#ifndef KORDQ_DOCTOR_TLS_H
#define KORDQ_DOCTOR_TLS_H

#include <chrono>
#include <string>
#include <vector>

#include "JsonWriter.h"

namespace kordq_cli {

inline constexpr std::chrono::hours kExpiryWarning{24 * 30};

// `verifiedUrls`: the URLs (masked) of the exchanges that passed; each https origin among them is
// asked once. Appends one line per host to `human` and the member "tls" (an array) to `json`.
void AppendTlsFacts(const std::vector<std::string>& verifiedUrls, std::string& human, JsonWriter& json);

}  // namespace kordq_cli

#endif
