// QelSysJSONTokenIterator: walks the elements of an array token.
#ifndef QelSysJSONTokenIterator_h
#define QelSysJSONTokenIterator_h

#include "QelSysJSONToken.h"

// Holds a tokenizer pointer and the index of one record, and builds a QelSysJSONToken from them
// only when it is read. It owns nothing and copies freely.
class KOR_PLATFORM_API QelSysJSONTokenIterator {
 public:
  QelSysJSONTokenIterator() noexcept = default;
  QelSysJSONTokenIterator(const QelSysJSONTokenizer* owner, std::int32_t index) noexcept
      : owner_(owner), index_(index) {}
  QelSysJSONTokenIterator& operator++() noexcept;  // next element
  QelSysJSONToken operator*() const noexcept { return QelSysJSONToken(owner_, index_); }
  QelSysJSONToken GetToken() const noexcept { return QelSysJSONToken(owner_, index_); }
  friend bool operator==(const QelSysJSONTokenIterator& a, const QelSysJSONTokenIterator& b) noexcept {
    // The owner counts too: index -1 of one tokenizer is not equal to index -1 of another.
    return a.owner_ == b.owner_ && a.index_ == b.index_;
  }
  friend bool operator!=(const QelSysJSONTokenIterator& a, const QelSysJSONTokenIterator& b) noexcept {
    return !(a == b);
  }

 private:
  const QelSysJSONTokenizer* owner_ = nullptr;
  std::int32_t index_ = -1;  // -1 is the end
};

#endif
