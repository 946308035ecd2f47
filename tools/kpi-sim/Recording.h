// Recording.h: the exchanges that `kordq --record DIR` wrote, for `kpi-sim --replay DIR`.
//
// DIR holds session.json (the session of the recorded run, secrets masked) and one file per
// exchange, NNNNNN.json, in the order the exchanges ended: {"method", "url", "headers", "body",
// "code", "status", "statusLine", "responseHeaders", "answer", "cause", "elapsedMs"}. The replay
// answers a request by its method and path, with the recorded answers of that method and path in
// their recorded order (the last one repeating), so that a polled call sees its sequence again.
// Every origin (scheme://host:port) the recorded run talked to is replaced, in the session and in
// the answers, by the replaying simulator's own address.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kpisim {

struct RecordedAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  bool failed = false;  // the recorded exchange got no answer at all (refused, time-out)
};

struct Recording {
  std::string session;                                         // session.json as written
  std::vector<std::string> origins;                            // longest first
  std::map<std::string, std::vector<RecordedAnswer>> answers;  // "GET /path" -> answers in order

  // DIR must be a directory of this user, reached through no link; only its regular files of
  // this user are read, never through a link, each of a bounded size, and a FIFO or a device
  // among them is refused at once instead of waited on. The records must be numbered from
  // 000001 without a gap. Throws FixtureError naming the entry at fault, in one line.
  static Recording Load(const std::string& dir);

  // `text` with every recorded origin replaced by `baseUrl`.
  std::string Rebased(std::string text, const std::string& baseUrl) const;
};

}  // namespace kpisim
