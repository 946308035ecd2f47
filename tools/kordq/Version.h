// What kordq --version writes: its own version and those of the HTTP and TLS libraries it runs
// with, which are what a report of a failed exchange needs.
#ifndef KORDQ_VERSION_H
#define KORDQ_VERSION_H

#include <string>

namespace kordq_cli {

// "kordq 1.0.0\nlibcurl 7.88.1\nOpenSSL/3.0.11\n"; a line each, so a script can take one.
std::string VersionText();

}  // namespace kordq_cli

#endif
