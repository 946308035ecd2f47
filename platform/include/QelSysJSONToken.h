// QelSysJSONToken: one token of a QelSysJSONTokenizer (a view; valid while the tokenizer
// lives and is not parsed again). Copyable.
#ifndef QelSysJSONToken_h
#define QelSysJSONToken_h

#include <cstddef>
#include <cstdint>

#include "KorUnicodeString.h"

class QelSysJSONTokenizer;
class QelSysJSONTokenIterator;

// Token types. QelSysJSON_None is the type of a token that stands for nothing (a missing
// member, the end of an array).
enum QelSysJSONTokenType : std::int32_t {
  QelSysJSON_None = 0,
  QelSysJSON_Null = 1,
  QelSysJSON_Boolean = 2,
  QelSysJSON_Number = 3,
  QelSysJSON_String = 4,
  QelSysJSON_Object = 5,
  QelSysJSON_Array = 6,
};

class KOR_PLATFORM_API QelSysJSONToken {
 public:
  QelSysJSONToken() noexcept = default;
  QelSysJSONToken(const QelSysJSONTokenizer* owner, std::int32_t index) noexcept : owner_(owner), index_(index) {}

  std::int32_t GetType() const noexcept;
  // Raw text: for a string, the bytes between the quotes with escapes not undone; for an
  // object or array, the whole text with its brackets; for the others, the literal.
  const char* GetRaw() const noexcept;
  std::size_t GetRawLength() const noexcept;
  // Number of elements (array) or members (object); 0 otherwise.
  std::int32_t GetSize() const noexcept;

  // The value of member `name` of an object token (names compared after unescaping);
  // a token of type QelSysJSON_None when missing or when this is not an object.
  QelSysJSONToken FindMember(const char* name) const;
  // The text of a string token: raw when `unescape` is false, else with escapes undone.
  // Empty for other tokens.
  KorUnicodeString ToString(bool unescape) const;

  // Elements of an array token; Begin() == End() for an empty array or another type.
  QelSysJSONTokenIterator Begin() const noexcept;
  QelSysJSONTokenIterator End() const noexcept;

  std::int32_t Index() const noexcept { return index_; }
  const QelSysJSONTokenizer* Owner() const noexcept { return owner_; }

 private:
  const QelSysJSONTokenizer* owner_ = nullptr;
  std::int32_t index_ = -1;
};

#endif
