// KorOwned: the typed holder gives each reference back exactly once, whatever path it takes.
#include <gtest/gtest.h>

#include <utility>

#include "KorBaseUnknown.h"
#include "KorPlatformTesting.h"

namespace {

namespace kt = KorPlatformTesting;

class Probe : public KorBaseUnknown {};

class OwnedTest : public ::testing::Test {
 protected:
  void SetUp() override { kt::Reset(); }
  void TearDown() override { EXPECT_EQ(kt::LiveComponents(), 0); }
};

TEST_F(OwnedTest, AdoptsTheCreatorsReferenceAndReleasesItOnce) {
  {
    KorOwned<Probe> owned(new Probe);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->RefCount(), 1u);
    EXPECT_EQ(kt::LiveComponents(), 1);
  }
  EXPECT_EQ(kt::LiveComponents(), 0);
}

TEST_F(OwnedTest, CopiesShareMovesTransferAndShareTakesANewReference) {
  auto* raw = new Probe;
  {
    KorOwned<Probe> a(raw);
    KorOwned<Probe> b = a;  // copy: a second reference
    EXPECT_EQ(raw->RefCount(), 2u);
    KorOwned<Probe> c = std::move(b);  // move: no new reference, b is empty
    EXPECT_FALSE(b);
    EXPECT_EQ(raw->RefCount(), 2u);
    KorOwned<Probe> d = KorOwned<Probe>::Share(raw);  // lent pointer: a reference of its own
    EXPECT_EQ(raw->RefCount(), 3u);
    d = c;  // assignment over a holder of the same object keeps the count right
    EXPECT_EQ(raw->RefCount(), 3u);
    d = KorOwned<Probe>();
    EXPECT_EQ(raw->RefCount(), 2u);
    EXPECT_TRUE(a == c);
  }
  EXPECT_EQ(kt::LiveComponents(), 0);
}

TEST_F(OwnedTest, ReleaseHandsTheReferenceOutAndResetGivesItBack) {
  KorOwned<Probe> owned(new Probe);
  Probe* handed = owned.release();
  EXPECT_FALSE(owned);
  EXPECT_EQ(kt::LiveComponents(), 1);
  owned.reset(handed);  // adopted again
  EXPECT_EQ(handed->RefCount(), 1u);
  owned.reset();
  EXPECT_EQ(kt::LiveComponents(), 0);
}

TEST_F(OwnedTest, FailedAllocationGivesAnEmptyHolder) {
  kt::FailNextComponentAllocation();
  KorOwned<Probe> owned(new Probe);
  EXPECT_FALSE(owned);
  EXPECT_EQ(owned.get(), nullptr);
}

}  // namespace
