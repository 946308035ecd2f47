// KorOmxJsonFormat: JSON texts written for people and for embedding in other JSON: any JSON
// value (not only objects) re-written with indentation or on one line, and texts quoted as
// JSON strings.
//
// Numbers keep their value in the shortest form that reads back the same (12.5, not 1.25E1);
// member order is kept. With maskCredentials, string members whose name looks like a
// credential (KorSecretIsFieldName: "lt", "tk", or any name containing "ticket" or "password",
// in any letter case) are written as "********", so that a tool can show a service's answer
// without its tickets.
// Stateless and thread-safe.
//
//   KorUnicodeString pretty;
//   if (KorOmxJsonFormat(answer, pretty) >= 0) print(pretty); else print(answer);
#ifndef KorOmxJsonFormat_h
#define KorOmxJsonFormat_h

#include "KorPlatformExport.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"

struct KorOmxJsonFormatOptions {
  int indent = 2;                // blanks per level; 0 writes one line without any blank
  bool maskCredentials = false;  // hide the values of credential members
};

// `out` receives `text` re-written (no line feed at the end). KOR_E_INVALIDDATA, and `out`
// untouched, when `text` is not exactly one JSON value (blanks around it allowed);
// KOR_E_OUTOFMEMORY, `out` untouched, when memory ran out (which says nothing of the text).
KOR_PLATFORM_API KorHRESULT KorOmxJsonFormat(const KorUnicodeString& text, KorUnicodeString& out,
                                             const KorOmxJsonFormatOptions& options = KorOmxJsonFormatOptions());

// `text` as a JSON string literal, quotes included ("a\"b" for a"b); control characters are
// escaped, other characters are kept as they are.
KOR_PLATFORM_API KorUnicodeString KorOmxJsonQuote(const KorUnicodeString& text);

// The mask written in place of a credential.
inline constexpr const char* KorOmxJsonCredentialMask = "********";

// True when a member of this name holds a credential by the rule above.
KOR_PLATFORM_API bool KorOmxJsonIsCredentialName(const KorUnicodeString& name);

#endif
