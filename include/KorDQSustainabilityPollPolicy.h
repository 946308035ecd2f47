// KorDQSustainabilityPollPolicy: bounds that a host sets on the polling calls of the
// recurrent-call client and of the utilities object's processor calls (SetPollPolicy).
//
// Every member's default means "no bound", which is the calls' own behaviour: they poll for as
// long as the server says, 5 or 4 seconds apart. A call ended by the policy returns
// KOR_E_CANCELLED or KOR_E_DEADLINE, raises nothing and keeps nothing.
//
// - deadline: overall time of one call on the steady clock, from its start. Waits are cut to
//   it, and no exchange starts after it.
// - maxConsecutiveFailures: the call ends after this many failed exchanges in a row (a
//   negative code from the exchange, or an HTTP status other than 0 or 200), with the code of
//   the last one.
// - cancellation: not owned; it must outlive the calls that use it. Cancel, from any thread
//   or a signal handler, ends a polling wait at once; an exchange already under way runs to
//   its end (bounded by the transport's time-outs) and no further one starts.
//
//   KorCancellation stop;
//   KorDQSustainabilityPollPolicy policy;
//   policy.deadline = std::chrono::minutes(2);
//   policy.cancellation = &stop;
//   client->SetPollPolicy(policy);
#ifndef KorDQSustainabilityPollPolicy_h
#define KorDQSustainabilityPollPolicy_h

#include <chrono>

class KorCancellation;

struct KorDQSustainabilityPollPolicy {
  std::chrono::milliseconds deadline{0};    // 0: none
  int maxConsecutiveFailures = 0;           // 0: none
  KorCancellation* cancellation = nullptr;  // not owned
};

#endif
