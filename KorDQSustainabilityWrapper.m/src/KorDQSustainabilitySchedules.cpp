#include "internal/KorDQSustainabilitySchedules.h"

#include <string_view>

#include "KorOmxJsonMembers.h"
#include "KorOmxJsonObject.h"
#include "KorOmxUTF8String.h"
#include "internal/KorDQSustainabilityGuard.h"

namespace kdq::internal {

namespace {

// Whether the server is still working on the computation, judged from one answer.
// The members are only scanned, not built into a document: every answer of a poll goes
// through here.
bool StillLoading(const KorUnicodeString& answer) {
  KorOmxJsonMembers json;
  // Out of memory is no answer that ends the computation.
  ThrowIfOutOfMemory(json.Load(KorOmxUTF8String(answer)));
  // The text of a string member as the object would give it: empty when absent or not a
  // string, cut at a zero byte.
  auto text = [&json](std::string_view name) {
    for (const KorOmxJsonMember& m : json)
      if (m.name == name) return m.text.substr(0, m.text.find('\0'));
    return std::string_view();
  };
  // A named server means the computation was handed on and is still running there.
  if (!text("serverName").empty()) return true;
  const std::string_view found = text("status");
  KorUnicodeString status(found.data(), found.size());
  status.ToLower();
  return status == "loading" || status == "queued";
}

}  // namespace

PollDecision RecurrentCallSchedule::Decide(const KorUnicodeString& answer, int step) const {
  const bool goOn = answer.IsEmpty() ? step == firstStep : StillLoading(answer);
  return goOn ? PollDecision::kGoOn : PollDecision::kDoneAfterWait;
}

PollDecision ProcessorSchedule::Decide(const KorUnicodeString& answer, int step) const {
  KorOmxJsonObject parsed;
  // Out of memory is no incomplete answer.
  ThrowIfOutOfMemory(parsed.LoadFromString(KorOmxUTF8String(answer)));
  if (parsed.Size() > 1) return PollDecision::kDoneNow;
  return step >= lastStep ? PollDecision::kDoneAfterWait : PollDecision::kGoOn;
}

}  // namespace kdq::internal
