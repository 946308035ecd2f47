// KorQuilxToolsServices: identifiers for requests and tasks.
#include "KorQuilxToolsServices.h"

#include "KorCoreInternal.h"

// Both failures, a format other than 0 or 1 and an empty generated text, leave `id` as it was.
KorHRESULT KorQuilxToolsServices::GUIDGenerator(KorUnicodeString& id, int format) {
  if (format != 0 && format != 1) return KOR_E_INVALIDARG;
  std::string text = KorCoreRandomUuid(format == 1);
  if (text.empty()) return KOR_E_FAIL;
  id = KorUnicodeString(text.data(), text.size());
  return KOR_S_OK;
}
