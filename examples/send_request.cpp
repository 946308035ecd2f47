// One request through the toolbox's own exchange: create a completion callback, send, read
// the outcome from the callback. A KorOwned holds the callback and releases it on the way out.
//
// Without an argument it reads the administration preferences of the PLM server named by
// the session (KOR_SESSION); with one, it sends a GET to that URL. Against the simulator:
//   build/bin/kpi-sim --port 0 --layout onpremise --session-out /tmp/s.json &
//   KOR_SESSION=/tmp/s.json ./send_request
#include <cstdio>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityToolbox.h"

int main(int argc, char** argv) {
  KorUnicodeString url;
  if (argc > 1) {
    url = KorUnicodeString(argv[1]);
  } else if (KorDQSustainabilityToolbox::GetAdminPreference(url) < 0) {
    std::fprintf(stderr, "no PLM server in the session\n");
    return 1;
  }

  // The caller owns the callback: the holder adopts the creator's reference (null when the
  // allocation failed) and lends the pointer.
  const KorOwned<KorDQSustainabilityAsyncTaskCB> owned(new KorDQSustainabilityAsyncTaskCB());
  if (!owned) return 1;
  KorDQSustainabilityAsyncTaskCB* callback = owned.get();
  KorDQSustainabilityRequestHeaders* headers = nullptr;  // no header lines
  const KorHRESULT rc = KorDQSustainabilityToolbox::SendRequest(url, KorDQSustainabilityToolbox::GET, headers,
                                                                KorUnicodeString(), callback);
  // A negative code: the task did not run and the callback holds nothing new.
  const bool ok = rc >= 0 && callback->GetStatus();
  const KorUnicodeString answer = rc >= 0 ? callback->GetAnswer() : KorUnicodeString();

  std::printf("code %d\nstatus %d\n%s\n", static_cast<int>(rc), ok ? 1 : 0, answer.ConvertToChar());
  return ok ? 0 : 1;
}
