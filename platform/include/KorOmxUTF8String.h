// KorOmxUTF8String: UTF-8 text handed to the JSON object model.
#ifndef KorOmxUTF8String_h
#define KorOmxUTF8String_h

#include <string>
#include <utility>

#include "KorUnicodeString.h"

class KOR_PLATFORM_API KorOmxUTF8String {
 public:
  KorOmxUTF8String() = default;
  explicit KorOmxUTF8String(const KorUnicodeString& s) : s_(s.Utf8()) {}
  // Takes the bytes of a string that is not needed any more, without copying them.
  explicit KorOmxUTF8String(KorUnicodeString&& s) noexcept : s_(std::move(s).ReleaseUtf8()) {}
  explicit KorOmxUTF8String(const char* s) : s_(s ? s : "") {}
  explicit KorOmxUTF8String(std::string s) : s_(std::move(s)) {}
  const char* c_str() const noexcept { return s_.c_str(); }
  std::size_t Length() const noexcept { return s_.size(); }
  const std::string& str() const noexcept { return s_; }

 private:
  std::string s_;
};

#endif
