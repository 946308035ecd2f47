// The exchanges kordq watches: the platform has one host-wide exchange observer, and several
// parts of kordq want it (the waiting line, doctor, --record). Each adds its own here.
#ifndef KORDQ_EXCHANGES_H
#define KORDQ_EXCHANGES_H

#include <functional>
#include <string>

#include "KorHttpDiagnostics.h"

namespace kordq_cli {

using ExchangeCallback = std::function<void(const KorHttpExchangeReport&)>;

// Returns an id for RemoveExchangeWatcher. Callbacks run on the thread of the exchange, one at a
// time; they must not add or remove watchers. A callback that throws (out of memory) has missed
// that exchange, and ExchangeMissed says so from then on.
int AddExchangeWatcher(ExchangeCallback onStart, ExchangeCallback onEnd);
void RemoveExchangeWatcher(int id);
// A gate asked before each exchange: a text that is not empty refuses it (nothing is sent, and the
// exchange fails with that cause; KorHttpSetExchangeGate). Removed with RemoveExchangeWatcher.
using ExchangeGate = std::function<std::string(const KorHttpExchangeReport&)>;
int AddExchangeGate(ExchangeGate gate);
bool ExchangeMissed();

// --record DIR: writes every exchange to DIR (made, mode 0700, or an empty one of this user's
// that only this user can write: RecordDirectory.h), one file each, NNNNNN.json from 000001 in
// the order they ended, and the session as session.json; every text is masked with `mask`
// first. `kpi-sim --replay DIR` answers from these files. Returns false and a one-line message
// when DIR cannot be used. A record that cannot be written whole is removed, said on
// standard error, and ends the recording; RecordFailed then tells the run to fail.
bool StartRecording(const std::string& dir, const std::string& sessionText,
                    std::function<std::string(std::string_view)> mask, std::string& error);
bool RecordFailed();

}  // namespace kordq_cli

#endif
