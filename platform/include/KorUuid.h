// KorUuid: a task or object identifier (a random version-4 UUID in text form, or empty).
#ifndef KorUuid_h
#define KorUuid_h

#include <string>

#include "KorPlatformExport.h"

class KOR_PLATFORM_API KorUuid {
 public:
  KorUuid() = default;                 // empty (null) identifier
  explicit KorUuid(const char* text);  // null or "" gives the empty identifier
  static KorUuid Generate();           // a new random identifier
  bool IsNull() const noexcept { return text_.empty(); }
  const char* ToString() const noexcept { return text_.c_str(); }
  friend bool operator==(const KorUuid& a, const KorUuid& b) noexcept { return a.text_ == b.text_; }
  friend bool operator<(const KorUuid& a, const KorUuid& b) noexcept { return a.text_ < b.text_; }

 private:
  std::string text_;
};

#endif
