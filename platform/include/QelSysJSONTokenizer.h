// QelSysJSONTokenizer: the tokens of one JSON text, filled by QelSysJSON::Parse.
// Keeps its own copy of the text; tokens and iterators are views into it.
#ifndef QelSysJSONTokenizer_h
#define QelSysJSONTokenizer_h

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QelSysJSONToken.h"
#include "QelSysJSONTokenIterator.h"

class KOR_PLATFORM_API QelSysJSONTokenizer {
 public:
  struct Record {
    std::int32_t type;  // QelSysJSONTokenType
    std::size_t start;  // raw text: offset and length in Text()
    std::size_t length;
    std::int32_t parent;  // index of the enclosing object or array; -1 for the root
    std::int32_t next;    // next sibling (past this token's subtree); -1 when last
    std::int32_t size;    // elements or members
    std::int32_t key;     // for a member value: index of its name token; else -1
  };

  QelSysJSONTokenizer() = default;

  // The value of top-level member `name` (parent null), or of a member of `parent`.
  QelSysJSONToken FindMember(const char* name, const QelSysJSONToken* parent = nullptr) const;
  QelSysJSONToken Root() const noexcept;  // type None before a successful parse

  const std::string& Text() const noexcept { return text_; }
  const std::vector<Record>& Records() const noexcept { return records_; }

 private:
  friend class QelSysJSON;
  std::string text_;
  std::vector<Record> records_;
};

#endif
