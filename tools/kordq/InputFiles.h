// Reading a whole file for kordq: the session it records and the answer files it explains. One
// way for every file, the platform's file functions, so that kordq reads exactly what the library
// would: a regular file only (a FIFO or a device is refused instead of blocking or never ending),
// of a bounded size, or a file:// or http(s):// URL.
#ifndef KORDQ_INPUT_FILES_H
#define KORDQ_INPUT_FILES_H

#include <string>

#include "KorResultCodes.h"

namespace kordq_cli {

// The whole content of `name` in `bytes`; a negative code (and `bytes` empty) when it cannot be
// read.
KorHRESULT ReadWholeFile(const std::string& name, std::string& bytes);

}  // namespace kordq_cli

#endif
