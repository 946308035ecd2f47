// The real 4-second waits of the processor calls (labelled slow).
#include <gtest/gtest.h>

#include <chrono>

#include "KorDQSustainabilityWebServicesUtilities.h"
#include "UtilitiesFixture.h"

using Utilities = KorDQSustainabilityWebServicesUtilities;

// Makes one missing-data call with no wait recorder in place, so the pause between polls takes
// real time and is measured from outside with a steady clock.
TEST_F(UtilitiesTest, ProcessorCallWaitsFourSecondsAfterAnIncompletePoll) {
  ServeOnPremise();
  UseSession(Session("OnPremise"));
  // Opening request, incomplete first poll, complete second poll.
  server.Script("/morvakpi/Index", {Answer::Json("{\"status\":\"loading\"}"), Answer::Json("{\"status\":\"loading\"}"),
                                    Answer::Json("{\"status\":\"done\",\"rows\":[]}")});
  auto u = Make<Utilities>();
  KorUnicodeString answer;
  Utilities::CallError error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u->CallGetOskaMissingProcessor(KorUnicodeString("D"), KorUnicodeString("I"), KorUnicodeString("M"), answer,
                                           error),
            1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.Utf8(), "{\"status\":\"done\",\"rows\":[]}");
  // One incomplete poll: one wait of 4 s, then the complete answer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4000));
  // A second wait would bring the total to at least 8 s, so this bound shows there was just one.
  EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
}
