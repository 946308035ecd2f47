// The administration preferences: where the on-premise controller is named.
#ifndef KorDQSustainabilityPreferences_h
#define KorDQSustainabilityPreferences_h

#include <string>

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

namespace kdq::internal {

// The value of the first element named exactly "ZandorControllerURL" with a string value in
// the top-level "preferences" array of an administration-preferences text: its raw text,
// escapes kept, made "http://" and the text when it names no scheme. False when there is none,
// or when ServerGivenUrl refuses that value (it comes from a server, so it must not name a
// local file); that refusal is traced.
// `parseCode` receives the tokenizer's code.
bool FindControllerPreference(const std::string& text, KorUnicodeString& url, KorHRESULT& parseCode);

}  // namespace kdq::internal

#endif
