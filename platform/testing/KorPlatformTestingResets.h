// The resets that Reset() calls in the HTTP and session parts of the testing API. Those parts
// define them; the core part holds weak empty defaults, so a test links when a part is absent.
// Internal to the testing API: tests call KorPlatformTesting::Reset().
#pragma once

void KorTestingResetHttp();
void KorTestingResetSession();
