// The error raised into the knowledge engine.
#include <gtest/gtest.h>

#include "KorDQSustainabilityErrorsManager.h"
#include "KorDQTestHelpers.h"
#include "KorLifErrorManager.h"
#include "KorPlatformTesting.h"
#include "TestSupport.h"

namespace {

// Exercises the error object on its own: default values, type chain, throwing, cloning and
// assignment. Throw reports to whichever error manager is installed at that moment, so a
// RecordingErrorManager's lifetime decides its outcome. A clone is a separate object that the
// caller must release.
class ErrorsManagerTest : public PlatformTest {};

TEST_F(ErrorsManagerTest, DefaultConstruction) {
  KorDQSustainabilityErrorsManager e;
  EXPECT_EQ(e.GetMessage().Utf8(), " ");
  EXPECT_FALSE(e.GetSource());
  EXPECT_EQ(static_cast<int>(e.GetSeverity()), 0);
  EXPECT_STREQ(e.GetNarrowText(), " ");
  EXPECT_EQ(e.GetSecondText().Utf8(), " ");
  EXPECT_STREQ(e.IsA(), "KorDQSustainabilityErrorsManager");
  EXPECT_TRUE(e.IsAKindOf("KorLifError"));
  EXPECT_TRUE(e.IsAKindOf("KorQuilError"));
  EXPECT_TRUE(e.IsAKindOf("KorQuilEvent"));
}

TEST_F(ErrorsManagerTest, ThrowReachesTheInstalledManagerOnly) {
  KorDQSustainabilityErrorsManager e(KorUnicodeString("boom"));
  {
    // The inner scope matters: once the manager is destroyed, Instance() is null and the same
    // Throw returns 0 instead of 1.
    KorPlatformTesting::RecordingErrorManager manager;
    EXPECT_EQ(e.Throw(), 1);
    ASSERT_EQ(manager.Count(), 1);
    // The manager receives the address of the thrown object itself, so e must outlive any use of
    // Received().
    EXPECT_EQ(manager.Received()[0], &e);
    EXPECT_EQ(manager.Messages()[0], "boom");
  }
  ASSERT_EQ(KorLifErrorManager::Instance(), nullptr);
  EXPECT_EQ(e.Throw(), 0);
}

TEST_F(ErrorsManagerTest, CloneOutlivesItsSource) {
  // The test holds its own reference until the last Release, which keeps the pointer comparison
  // with GetSource() valid after e is gone.
  KorBaseUnknown* sourceComponent = new KorDQSustainabilityErrorsManager();
  KorQuilError* clone = nullptr;
  {
    KorDQSustainabilityErrorsManager e(KorUnicodeString("kept"), KorBaseUnknown_var(sourceComponent),
                                       KorQuilErrorSeverity::Warning, "n", KorUnicodeString("s"));
    clone = e.Clone();
  }
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(clone->IsA(), "KorDQSustainabilityErrorsManager");
  EXPECT_EQ(clone->GetMessage().Utf8(), "kept");
  EXPECT_EQ(clone->GetSource().get(), sourceComponent);
  EXPECT_EQ(clone->GetSeverity(), KorQuilErrorSeverity::Warning);
  clone->Release();
  sourceComponent->Release();
}

TEST_F(ErrorsManagerTest, CloneFailsCleanlyWhenMemoryRunsOut) {
  KorDQSustainabilityErrorsManager e(KorUnicodeString("x"));
  // Armed directly before Clone so that no other allocation uses up the failure.
  KorPlatformTesting::FailNextComponentAllocation();
  EXPECT_EQ(e.Clone(), nullptr);
}

TEST_F(ErrorsManagerTest, AssignmentCopiesTheError) {
  KorDQSustainabilityErrorsManager a(KorUnicodeString("a")), b(KorUnicodeString("b"));
  b = a;
  EXPECT_EQ(b.GetMessage().Utf8(), "a");
}

}  // namespace
