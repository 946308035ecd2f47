// TestSupport: the fixture base of tests that use the platform.
//
// SetUp clears every recorder and injection of the platform's testing API and starts
// capturing trace lines and recording assertion reports; TearDown checks that the test left
// no component and no sharable alive, and forgets the session.
//
//   class ConnectorTest : public PlatformTest {};
//   TEST_F(ConnectorTest, ...) { ... }
#ifndef TestSupport_h
#define TestSupport_h

#include <gtest/gtest.h>

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

#endif
