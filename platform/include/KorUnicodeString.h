// KorUnicodeString: the platform's Unicode string.
//
// Stored as UTF-8, always valid: bytes that are not UTF-8 are replaced by U+FFFD when the
// text is made, so nothing downstream can be handed a broken sequence. Positions and counts
// given "in characters" are code points; indexing by character is constant time (ASCII
// text is indexed directly, other text through an index built on first use).
// A value type; not safe for concurrent mutation. Reading one object from several threads at
// once (indexing included) is safe: the character index is published atomically and shared,
// immutable, between copies.
#ifndef KorUnicodeString_h
#define KorUnicodeString_h

#include <atomic>
#include <cstddef>
#include <cstdint>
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
  KorUnicodeString(const char* utf8z);                     // zero-terminated; null gives empty
  KorUnicodeString(const char* utf8, std::size_t nbytes);  // stops at an embedded zero byte
  explicit KorUnicodeString(std::string_view utf8);        // stops at an embedded zero byte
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
  // Moves the UTF-8 bytes out (no copy of a large text); the string is left empty.
  std::string ReleaseUtf8() && noexcept;

  // True when `bytes` is well-formed UTF-8 without a zero byte, that is when the string made
  // from them holds exactly these bytes.
  static bool IsValidUTF8(std::string_view bytes) noexcept;
  // The string the constructors would make of `utf8`; clean bytes are taken over, not copied.
  static KorUnicodeString FromUTF8(std::string&& utf8);
  // The string made of `bytes` read as a zero-terminated narrow text: it ends before the first
  // zero byte. Clean UTF-8 is taken over, not copied (a large answer body exists once).
  static KorUnicodeString FromBytesUpToZero(std::string&& bytes);
  // What one pass over some bytes found (the HTTP transport makes it as an answer arrives): the
  // offset of the first zero byte, npos for none, and for the bytes before it whether they are
  // well-formed UTF-8, all ASCII, and how many characters they hold. `known` false: no pass.
  struct ScannedText {
    bool known = false;
    std::size_t zeroAt = static_cast<std::size_t>(-1);
    bool wellFormed = false;
    bool ascii = false;
    std::size_t chars = 0;
  };
  // FromBytesUpToZero, told what a pass over exactly these bytes found: well-formed text is
  // taken without another pass over it.
  static KorUnicodeString FromBytesUpToZero(std::string&& bytes, const ScannedText& scanned);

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
  friend bool operator==(const KorUnicodeString& a, const char* b) noexcept {
    return b ? a.utf8_ == b : a.utf8_.empty();
  }
  friend bool operator!=(const KorUnicodeString& a, const char* b) noexcept { return !(a == b); }

 private:
  struct Index;  // byte offset of every character, reference counted, shared between copies

  void Changed() noexcept;
  void Recount() noexcept;
  const Index* BuildIndex() const;
  std::size_t ByteOffset(int charPos) const noexcept;  // clamped
  int CharPosOfByte(std::size_t byteOffset) const noexcept;

  std::string utf8_;
  // Built on first use when the text is not ASCII; dropped when the text changes.
  mutable std::atomic<Index*> index_{nullptr};
  int nchars_ = 0;     // length in characters, kept up to date by every change
  bool ascii_ = true;  // every byte below 0x80: positions are byte offsets
};

KOR_PLATFORM_API KorUnicodeString operator+(const KorUnicodeString& a, const KorUnicodeString& b);
KOR_PLATFORM_API KorUnicodeString operator+(const KorUnicodeString& a, const char* b);
KOR_PLATFORM_API KorUnicodeString operator+(const char* a, const KorUnicodeString& b);

template <>
struct std::hash<KorUnicodeString> {
  std::size_t operator()(const KorUnicodeString& s) const noexcept { return std::hash<std::string>()(s.Utf8()); }
};

#endif
