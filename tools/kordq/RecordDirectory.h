// The directory of --record: one that nobody else can have planted a file in or can write to
// while the run records into it.
#ifndef KORDQ_RECORD_DIRECTORY_H
#define KORDQ_RECORD_DIRECTORY_H

#include <string>

namespace kordq_cli {

// Makes `dir` (mode 0700), or takes an existing one that is empty, owned by this user and not
// writable by group or others, and opens it without following a link; the records are then
// created relative to the descriptor returned, so a directory swapped for another afterwards
// is not written to. -1 and a one-line reason (that says what to do) otherwise.
int OpenRecordDirectory(const std::string& dir, std::string& error);

}  // namespace kordq_cli

#endif
