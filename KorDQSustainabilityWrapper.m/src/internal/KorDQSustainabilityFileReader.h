// Whole-file reads through the platform's file functions.
#ifndef KorDQSustainabilityFileReader_h
#define KorDQSustainabilityFileReader_h

#include <string>

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

namespace kdq::internal {

// Reads a whole file through the platform's file functions (a name may be a server URL).
// Returns the open code when it is negative, else the size code; `bytes` receives the bytes
// read when the size code is not negative and the size is not 0, and `haveBytes` says so.
KorHRESULT ReadWholeFile(const KorUnicodeString& name, std::string& bytes, bool& haveBytes);

}  // namespace kdq::internal

#endif
