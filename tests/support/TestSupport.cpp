#include "TestSupport.h"

#include "KorPlatformTesting.h"

void PlatformTest::SetUp() {
  KorPlatformTesting::Reset();
  // Redundant after Reset, but it links the HTTP part of the testing API into every test:
  // without it Reset would reach only the empty default of that part's reset.
  KorPlatformTesting::ClearSentRequests();
  KorPlatformTesting::CaptureTrace(true);
  KorPlatformTesting::RecordAssertions(true);
}

void PlatformTest::TearDown() {
  EXPECT_EQ(KorPlatformTesting::LiveComponents(), 0) << "components left alive by the test";
  EXPECT_EQ(KorPlatformTesting::LiveSharables(), 0) << "sharables left alive by the test";
  KorPlatformTesting::ClearSession();
}
