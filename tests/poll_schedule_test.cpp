// The schedules of the two polling loops, read as tables without any exchange: the number each
// step sends, the wait after it, and what an answer at a given step means to the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KorUnicodeString.h"
#include "TestSupport.h"
#include "internal/KorDQSustainabilitySchedules.h"

namespace {

using kdq::internal::PollDecision;
using kdq::internal::ProcessorSchedule;
using kdq::internal::RecurrentCallSchedule;
using std::chrono::milliseconds;

// Checks the two polling schedules as pure functions: no test here sends a request or waits. Each
// test builds a schedule object, walks a local table of rows and compares Number, Wait or Decide
// with the expected value, naming the row through SCOPED_TRACE so that a failure can be traced to
// it. The two schedules differ in what ends them: one reads the status in the answer and has no
// last step, the other counts the members of the answer and stops at step 3. Name puts a decision
// into words for the failure messages and gives "?" for a value outside the enumeration.
const char* Name(PollDecision d) {
  switch (d) {
    case PollDecision::kGoOn:
      return "go on";
    case PollDecision::kDoneAfterWait:
      return "done after the wait";
    case PollDecision::kDoneNow:
      return "done now";
  }
  return "?";
}

// Pairs a loop step with the iteration number sent at that step; the two are kept apart because a
// schedule may skip a number.
struct Numbering {
  int step;
  int number;
};

// The step is part of the input: the same empty text means "go on" at one step and "done" at
// another.
struct Answer {
  const char* what;
  std::string answer;
  int step;
  PollDecision decision;
};

class PollScheduleTest : public PlatformTest {};

// Step 1 sends 1 and later steps send step + 1, so step 2 sends 3. The client tests see this as
// iterations 1, 3, 4, 5 on the wire.
TEST_F(PollScheduleTest, RecurrentCallNumberingSkipsTwoAndWaitsFiveSecondsAfterEveryStep) {
  const RecurrentCallSchedule schedule;
  EXPECT_EQ(schedule.firstStep, 1);
  // The row for step 100 shows that the offset and the wait stay the same far into a long poll,
  // since this schedule has no last step.
  const Numbering cases[] = {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {100, 101}};
  for (const Numbering& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    EXPECT_EQ(schedule.Number(c.step), c.number);
    EXPECT_EQ(schedule.Wait(c.step), milliseconds(5000));
  }
}

// Three things keep this loop going: an empty answer at step 1, a top-level status string equal to
// "loading" or "queued" in any case, or a non-empty top-level serverName. Other answers end it,
// and always after the wait: no row expects kDoneNow.
TEST_F(PollScheduleTest, RecurrentCallGoesOnWhileTheServerIsStillWorking) {
  // In the zero byte row the raw string holds the six characters of a JSON escape, so the zero
  // byte appears only once the answer is parsed; the status then reads as "loading".
  const Answer cases[] = {
      {"an empty first answer", "", 1, PollDecision::kGoOn},
      {"an empty later answer", "", 2, PollDecision::kDoneAfterWait},
      {"loading", R"({"status":"loading"})", 1, PollDecision::kGoOn},
      {"loading, much later", R"({"status":"loading"})", 500, PollDecision::kGoOn},
      {"queued", R"({"status":"queued"})", 2, PollDecision::kGoOn},
      {"loading in mixed case", R"({"status":"LoAdInG"})", 2, PollDecision::kGoOn},
      {"queued in capitals", R"({"status":"QUEUED"})", 2, PollDecision::kGoOn},
      {"done", R"({"status":"done","value":1})", 1, PollDecision::kDoneAfterWait},
      {"a status that only starts with loading", R"({"status":"loadingx"})", 2, PollDecision::kDoneAfterWait},
      {"an empty status", R"({"status":""})", 2, PollDecision::kDoneAfterWait},
      {"a status that is not a string", R"({"status":1})", 2, PollDecision::kDoneAfterWait},
      {"a status cut at a zero byte", R"({"status":"loading\u0000done"})", 2, PollDecision::kGoOn},
      {"no status", R"({"value":1})", 2, PollDecision::kDoneAfterWait},
      {"a server name overrides done", R"({"status":"done","serverName":"node-2"})", 2, PollDecision::kGoOn},
      {"a server name without status", R"({"serverName":"node-2"})", 2, PollDecision::kGoOn},
      {"an empty server name does not count", R"({"status":"done","serverName":""})", 2, PollDecision::kDoneAfterWait},
      {"a status inside a nested object", R"({"result":{"status":"loading"}})", 2, PollDecision::kDoneAfterWait},
      {"an array", R"([{"status":"loading"}])", 2, PollDecision::kDoneAfterWait},
      {"plain text", "loading", 2, PollDecision::kDoneAfterWait},
  };
  const RecurrentCallSchedule schedule;
  for (const Answer& c : cases) {
    SCOPED_TRACE(c.what);
    const PollDecision d = schedule.Decide(KorUnicodeString(c.answer.data(), c.answer.size()), c.step);
    EXPECT_EQ(d, c.decision) << Name(d) << ", expected " << Name(c.decision);
  }
}

// The request before the first poll carries openingNumber, and Number(1) is 1 again, so a full run
// sends 1, 1, 2, 3.
TEST_F(PollScheduleTest, ProcessorPollsRepeatTheOpeningNumberAndWaitFourSeconds) {
  const ProcessorSchedule schedule;
  EXPECT_EQ(schedule.openingNumber, 1);
  EXPECT_EQ(schedule.firstStep, 1);
  EXPECT_EQ(schedule.lastStep, 3);
  const Numbering cases[] = {{1, 1}, {2, 2}, {3, 3}};
  for (const Numbering& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    EXPECT_EQ(schedule.Number(c.step), c.number);
    EXPECT_EQ(schedule.Wait(c.step), milliseconds(4000));
  }
}

// Complete means a JSON object with at least two top-level members; what they say is not looked
// at, so an error body also counts. Completeness is tested before the last step is, which is why a
// complete answer at step 3 ends without a wait.
TEST_F(PollScheduleTest, ProcessorEndsAtOnceOnACompleteAnswerAndAfterTheLastWaitOtherwise) {
  const std::string complete = R"({"kpis":[],"status":"done"})";
  const std::string one = R"({"status":"loading"})";
  // Nested members do not count: {"result":{"a":1,"b":2}} has one. An array of two is no object
  // and a cut object does not parse, so both go on.
  const Answer cases[] = {
      {"complete at the first poll", complete, 1, PollDecision::kDoneNow},
      {"complete at the last poll", complete, 3, PollDecision::kDoneNow},
      {"an error body of two members", R"({"error":"E1","message":"no"})", 2, PollDecision::kDoneNow},
      {"one member", one, 1, PollDecision::kGoOn},
      {"one member, second poll", one, 2, PollDecision::kGoOn},
      {"one member, last poll", one, 3, PollDecision::kDoneAfterWait},
      {"one member holding many", R"({"result":{"a":1,"b":2}})", 1, PollDecision::kGoOn},
      {"an empty object", "{}", 1, PollDecision::kGoOn},
      {"an empty answer", "", 1, PollDecision::kGoOn},
      {"an empty answer, last poll", "", 3, PollDecision::kDoneAfterWait},
      {"an array of two", "[1,2]", 1, PollDecision::kGoOn},
      {"plain text", "processing, please wait", 2, PollDecision::kGoOn},
      {"a complete object cut short", R"({"a":1,"b":)", 1, PollDecision::kGoOn},
  };
  const ProcessorSchedule schedule;
  for (const Answer& c : cases) {
    SCOPED_TRACE(c.what);
    const PollDecision d = schedule.Decide(KorUnicodeString(c.answer.data(), c.answer.size()), c.step);
    EXPECT_EQ(d, c.decision) << Name(d) << ", expected " << Name(c.decision);
  }
}

}  // namespace
