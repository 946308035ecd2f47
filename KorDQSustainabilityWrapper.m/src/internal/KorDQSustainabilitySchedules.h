// The schedules of the library's two polling loops, as values: the number an iteration sends,
// the wait after it, and the done rule that reads an answer. A loop asks its schedule and does
// the rest itself: the exchanges, the host's bounds (PollControl, KorDQSustainabilityPolling.h)
// and the waits, through the one polling wait. Steps count a loop's iterations from
// `firstStep`. A schedule holds no state of a call: one value may serve any number of calls,
// on any thread.
//
//   const RecurrentCallSchedule schedule;
//   for (int step = schedule.firstStep;; ++step) {
//     Send(schedule.Number(step));
//     const PollDecision next = schedule.Decide(answer, step);
//     if (next == PollDecision::kDoneNow) break;
//     control.Wait(schedule.Wait(step));
//     if (next == PollDecision::kDoneAfterWait) break;
//   }
#ifndef KorDQSustainabilitySchedules_h
#define KorDQSustainabilitySchedules_h

#include <chrono>

#include "KorUnicodeString.h"

namespace kdq::internal {

// What one answer means to a polling loop.
enum class PollDecision {
  kGoOn,           // wait, then the next iteration
  kDoneAfterWait,  // wait, then end: the wait still follows this iteration
  kDoneNow,        // end at once, without the wait
};

// The recurrent-call client's loop (KorDQSustainabilityWebserviceRCClient): no last step, the
// server's answer ends it, and every iteration, the last one included, is followed by the wait.
struct RecurrentCallSchedule {
  int firstStep = 1;
  std::chrono::milliseconds wait = std::chrono::seconds(5);

  // The "iteration" value of a step: 1, then 3, 4, 5 and so on; the server counts the second
  // iteration as 3.
  constexpr int Number(int step) const noexcept { return step == firstStep ? 1 : step - firstStep + 2; }
  constexpr std::chrono::milliseconds Wait(int /*step*/) const noexcept { return wait; }
  // Done after the wait unless the server is still working: its "status" is "loading" or
  // "queued" in any case, or it names a "serverName". An empty answer goes on only at the
  // first step, while the server may still be setting the computation up. An answer that is
  // not a JSON object reads as one without members. Throws std::bad_alloc when out of memory.
  PollDecision Decide(const KorUnicodeString& answer, int step) const;
};

// The utilities object's processor calls (KorDQSustainabilityWebServicesUtilities): an opening
// exchange sends `openingNumber`, then at most `lastStep` polls, whose numbering starts again
// from it (the first poll repeats the opening's number).
struct ProcessorSchedule {
  int openingNumber = 1;
  int firstStep = 1;
  int lastStep = 3;
  std::chrono::milliseconds wait = std::chrono::seconds(4);

  constexpr int Number(int step) const noexcept { return openingNumber + step - firstStep; }
  constexpr std::chrono::milliseconds Wait(int /*step*/) const noexcept { return wait; }
  // A complete answer, a JSON object with more than one member (an error body of that shape
  // too), ends the polling at once; anything else is incomplete and goes on, until the last
  // step, which ends after its wait. Throws std::bad_alloc when out of memory.
  PollDecision Decide(const KorUnicodeString& answer, int step) const;
};

}  // namespace kdq::internal

#endif
