#include "TestSupport.h"

#include "KorPlatformTesting.h"

void PlatformTest::SetUp() {
  KorPlatformTesting::Reset();
  KorPlatformTesting::CaptureTrace(true);
  KorPlatformTesting::RecordAssertions(true);
}

void PlatformTest::TearDown() {
  EXPECT_EQ(KorPlatformTesting::LiveComponents(), 0) << "components left alive by the test";
  EXPECT_EQ(KorPlatformTesting::LiveSharables(), 0) << "sharables left alive by the test";
  KorPlatformTesting::ClearSession();
}
