// KorUnicodeChar: the character classes the platform offers without Unicode tables.
#include "KorUnicodeChar.h"

int KorUnicodeChar::IsAlnum() const noexcept {
  return (cp_ >= U'a' && cp_ <= U'z') || (cp_ >= U'A' && cp_ <= U'Z') || (cp_ >= U'0' && cp_ <= U'9');
}

char KorUnicodeChar::ConvertToChar() const noexcept {
  return cp_ < 0x100 ? static_cast<char>(static_cast<unsigned char>(cp_)) : '?';
}
