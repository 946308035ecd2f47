// Quick start: compute sustainability metrics over two objects.
//
// The session (where the services are, who the user is) comes from the file named by
// KOR_SESSION. Run it against the simulator:
//   build/bin/kpi-sim --port 0 --layout onpremise --session-out /tmp/s.json --incomplete 0 &
//   KOR_SESSION=/tmp/s.json build/bin/kordq_example_quickstart
#include <cstdio>

#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"

int main() {
  // The constructor finds the services once: tenant, server, KPI index URL, error dictionary.
  auto* kpi = new KorDQSustainabilityWebServicesUtilities();
  if (!kpi) return 1;

  // Values go into the request as given: percent-encode them.
  auto encode = [](const char* text) {
    KorUnicodeString encoded;
    KorDQSustainabilityToolbox::EncodeURI(text, encoded);
    return encoded;
  };

  KorUnicodeString answer;
  KorDQSustainabilityWebServicesUtilities::CallError error;
  const KorHRESULT rc =
      kpi->CallGetOskaMetricsOverProcessor(encode("Powertrain"), encode("prd-1001,prd-1002"), encode("GWP,Mass"),
                                           encode("le"), encode("15"), encode("0.5"), answer, error);
  // 1: the service answered; 0: the exchange failed; negative: nothing was sent.
  std::printf("code %d\n%s\n", static_cast<int>(rc), answer.ConvertToChar());
  kpi->Release();
  return rc > 0 ? 0 : 1;
}
