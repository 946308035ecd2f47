// KorSysTSUnicodeString: the Unicode string of the platform's system services.
#ifndef KorSysTSUnicodeString_h
#define KorSysTSUnicodeString_h

#include "KorUnicodeString.h"

class KOR_PLATFORM_API KorSysTSUnicodeString : public KorUnicodeString {
 public:
  using KorUnicodeString::KorUnicodeString;
  KorSysTSUnicodeString() = default;
  KorSysTSUnicodeString(const KorUnicodeString& s) : KorUnicodeString(s) {}
  KorSysTSUnicodeString& operator=(const KorUnicodeString& s) {
    KorUnicodeString::operator=(s);
    return *this;
  }
};

#endif
