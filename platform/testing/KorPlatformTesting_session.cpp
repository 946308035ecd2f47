// The session part of the testing API.
#include "KorPlatformTesting.h"
#include "KorPlatformTestingResets.h"
#include "KorSession.h"
#include "KorSessionHooks.h"

namespace KorPlatformTesting {

KorHRESULT SetSession(const std::string& json) { return KorSessionSetJSON(json); }

void ClearSession() { KorSessionClear(); }

void ForgetSession() { KorSessionForget(); }

}  // namespace KorPlatformTesting

// Called by Reset(): the session itself stays (Reset keeps it by contract); the host's
// command-line pairs are dropped so that one test's arguments do not reach the next.
void KorTestingResetSession() { KorSessionSetHostArgs({}); }
