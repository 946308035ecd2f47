// KorQuilxToolsServices: small tools of the platform.
#ifndef KorQuilxToolsServices_h
#define KorQuilxToolsServices_h

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

class KOR_PLATFORM_API KorQuilxToolsServices {
 public:
  // A new random version-4 identifier from the operating system's random source.
  // format 1: 8-4-4-4-12 lower-case hexadecimal; 0: the same without dashes.
  static KorHRESULT GUIDGenerator(KorUnicodeString& id, int format = 1);
};

#endif
