// KorOmxKeyString: a member name of a JSON object.
#ifndef KorOmxKeyString_h
#define KorOmxKeyString_h

#include <string>
#include <string_view>

#include "KorUnicodeString.h"

class KOR_PLATFORM_API KorOmxKeyString {
 public:
  KorOmxKeyString(const char* name) : s_(name ? name : "") {}
  KorOmxKeyString(const KorUnicodeString& name) : s_(name.Utf8()) {}
  explicit KorOmxKeyString(std::string name) : s_(std::move(name)) {}
  // An interned copy of `name` that lives as long as the process: for keys used often.
  static const char* put(const char* name);
  std::string_view view() const noexcept { return s_; }
  const std::string& str() const noexcept { return s_; }

 private:
  std::string s_;
};

#endif
