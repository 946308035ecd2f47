// KorString: a narrow (byte) string of the platform.
#ifndef KorString_h
#define KorString_h

#include <string>

#include "KorPlatformExport.h"

class KOR_PLATFORM_API KorString {
 public:
  KorString() = default;
  KorString(const char* s) : s_(s ? s : "") {}
  KorString(std::string s) : s_(std::move(s)) {}
  KorString& operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
  }
  const char* CastToCharPtr() const noexcept { return s_.c_str(); }
  operator const char*() const noexcept { return s_.c_str(); }
  int GetLengthInByte() const noexcept { return static_cast<int>(s_.size()); }
  bool IsEmpty() const noexcept { return s_.empty(); }
  const std::string& str() const noexcept { return s_; }

 private:
  std::string s_;
};

#endif
