// QelSysJSON: a strict JSON tokenizer. It accepts exactly what a conforming parser accepts
// (RFC 8259, UTF-8 checked, nesting at most KorOmxJsonMaxDepth) and hands out each token's
// type and raw text.
#ifndef QelSysJSON_h
#define QelSysJSON_h

#include <cstddef>

#include "KorResultCodes.h"
#include "KorUnicodeString.h"
#include "QelSysJSONTokenizer.h"

class KOR_PLATFORM_API QelSysJSON {
 public:
  // Fill `tokenizer` from the text; a negative code (KOR_E_INVALIDDATA) when it is not JSON,
  // and the tokenizer is then empty.
  static KorHRESULT Parse(QelSysJSONTokenizer& tokenizer, const char* textz);
  static KorHRESULT Parse(QelSysJSONTokenizer& tokenizer, const char* text, std::size_t length);
  static KorHRESULT Parse(QelSysJSONTokenizer& tokenizer, const KorUnicodeString& text);
};

#endif
