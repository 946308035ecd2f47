// KorUnicodeString: the platform's Unicode string.
//
// Stored as UTF-8, always valid: bytes that are not UTF-8 are replaced by U+FFFD when the
// text is made, so nothing downstream can be handed a broken sequence. Positions and counts
// given "in characters" are code points; indexing by character is constant time (ASCII
// text is indexed directly, other text through an index built on first use).
// A value type; not safe for concurrent mutation.
#ifndef KorUnicodeString_h
#define KorUnicodeString_h

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KorPlatformExport.h"
#include "KorResultCodes.h"
#include "KorUnicodeChar.h"

class KOR_PLATFORM_API KorUnicodeString {
 public:
  // Search directions of SearchSubString.
  enum SearchMode { Backward = -1, Forward = 1 };

  KorUnicodeString() noexcept;
  KorUnicodeString(const char* utf8z);                  // zero-terminated; null gives empty
  KorUnicodeString(const char* utf8, std::size_t nbytes);  // stops at an embedded zero byte
  explicit KorUnicodeString(std::string_view utf8);     // stops at an embedded zero byte
  KorUnicodeString(const KorUnicodeChar& c, int count);
  KorUnicodeString(const KorUnicodeString&);
  KorUnicodeString(KorUnicodeString&&) noexcept;
  KorUnicodeString& operator=(const KorUnicodeString&);
  KorUnicodeString& operator=(KorUnicodeString&&) noexcept;
  KorUnicodeString& operator=(const char* utf8z);
  ~KorUnicodeString();

  bool IsEmpty() const noexcept { return utf8_.empty(); }
  int GetLengthInChar() const noexcept;
  int GetLengthInByte() const noexcept { return static_cast<int>(utf8_.size()); }

  // UTF-8, zero-terminated; valid until the string changes.
  const char* ConvertToChar() const noexcept { return utf8_.c_str(); }
  const char* CastToCharPtr() const noexcept { return utf8_.c_str(); }
  const std::string& Utf8() const noexcept { return utf8_; }

  // Character at a position; position out of range gives the character 0.
  KorUnicodeChar operator[](int pos) const noexcept;

  KorUnicodeString& operator+=(const KorUnicodeString& s);
  KorUnicodeString& operator+=(const char* utf8z);
  KorUnicodeString& operator+=(const KorUnicodeChar& c);
  KorUnicodeString& Append(const KorUnicodeString& s) { return *this += s; }
  KorUnicodeString& Append(const char* utf8z) { return *this += utf8z; }

  // Replaces every occurrence of `from` (not overlapping, left to right); returns the count.
  // An empty `from` replaces nothing.
  int ReplaceAll(const KorUnicodeString& from, const KorUnicodeString& to);
  // Position in characters of `sub`, searching from `start`: forwards, or backwards for the
  // last occurrence that begins at or before `start` (start < 0 or past the end: from the end).
  // -1 when not found.
  int SearchSubString(const KorUnicodeString& sub, int start = 0, int mode = Forward) const;
  // Removes `count` characters from `pos`; both are clamped to the text.
  KorUnicodeString& Remove(int pos, int count);
  KorUnicodeString SubString(int pos, int count) const;
  KorUnicodeString& ToLower();  // ASCII letters
  KorUnicodeString& ToUpper();  // ASCII letters
  bool Contains(const KorUnicodeString& sub) const { return utf8_.find(sub.utf8_) != std::string::npos; }

  // Replaces the content with the UTF-8 text given by pointer and byte count (invalid bytes
  // become U+FFFD). Returns 0, or KOR_E_INVALIDARG for a null pointer with a non-zero count.
  KorHRESULT BuildFromUTF8(const char* utf8, std::size_t nbytes);
  // Replaces the content with a number formatted by a printf format for one int ("%d").
  KorHRESULT BuildFromNum(int value, const char* format = "%d");

  friend bool operator==(const KorUnicodeString& a, const KorUnicodeString& b) noexcept { return a.utf8_ == b.utf8_; }
  friend bool operator!=(const KorUnicodeString& a, const KorUnicodeString& b) noexcept { return a.utf8_ != b.utf8_; }
  friend bool operator<(const KorUnicodeString& a, const KorUnicodeString& b) noexcept { return a.utf8_ < b.utf8_; }
  friend bool operator==(const KorUnicodeString& a, const char* b) noexcept { return b ? a.utf8_ == b : a.utf8_.empty(); }
  friend bool operator!=(const KorUnicodeString& a, const char* b) noexcept { return !(a == b); }

 private:
  void Changed() noexcept;
  void BuildIndex() const;
  std::size_t ByteOffset(int charPos) const noexcept;  // clamped

  std::string utf8_;
  // Byte offset of every character, built on first use when the text is not ASCII.
  mutable std::shared_ptr<std::vector<std::uint32_t>> index_;
  mutable int ascii_ = -1;  // -1 unknown, 0 no, 1 yes
};

KOR_PLATFORM_API KorUnicodeString operator+(const KorUnicodeString& a, const KorUnicodeString& b);
KOR_PLATFORM_API KorUnicodeString operator+(const KorUnicodeString& a, const char* b);
KOR_PLATFORM_API KorUnicodeString operator+(const char* a, const KorUnicodeString& b);

template <>
struct std::hash<KorUnicodeString> {
  std::size_t operator()(const KorUnicodeString& s) const noexcept { return std::hash<std::string>()(s.Utf8()); }
};

#endif
