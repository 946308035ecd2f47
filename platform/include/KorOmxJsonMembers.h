// KorOmxJsonMembers: the members of one JSON object text, read without building the object.
//
// For one walk over the members of a large object (a resource read once and turned into
// something else): Load checks the text as strictly as KorOmxJsonObject::LoadFromString, with
// the same code, but keeps only a span per member instead of a value per member. What it then
// shows is what LoadFromString followed by ForEachMember shows: the members in document order,
// a repeated name once, at its first place, with its last value; names and string texts as
// stored UTF-8, escapes undone (so they may hold zero bytes); other values by type only.
// Positions count from 0 to Size() - 1. The views stay valid until the next Load or the end of
// the object. A value type that moves but does not copy; not safe for concurrent Load.
//
//   KorOmxJsonMembers names;
//   if (names.Load(KorOmxUTF8String(std::move(text))) >= 0)
//     for (const KorOmxJsonMember& m : names) Use(m.name, m.text);
#ifndef KorOmxJsonMembers_h
#define KorOmxJsonMembers_h

#include <cstddef>
#include <memory>
#include <string_view>

#include "KorOmxJsonType.h"
#include "KorOmxUTF8String.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

// One member as KorOmxJsonMembers shows it.
struct KorOmxJsonMember {
  std::string_view name;
  std::string_view text;  // the text of a string; empty for any other value
  KorOmxJsonType type;
};

class KOR_PLATFORM_API KorOmxJsonMembers {
 public:
  KorOmxJsonMembers();
  KorOmxJsonMembers(KorOmxJsonMembers&&) noexcept;
  KorOmxJsonMembers& operator=(KorOmxJsonMembers&&) noexcept;
  KorOmxJsonMembers(const KorOmxJsonMembers&) = delete;
  KorOmxJsonMembers& operator=(const KorOmxJsonMembers&) = delete;
  ~KorOmxJsonMembers();

  // Takes the text (move it in: the spans point into it). A text that is not a JSON object
  // gives a negative code and no members.
  KorHRESULT Load(KorOmxUTF8String text);

  // Inline: a large object is read member by member.
  int Size() const noexcept { return static_cast<int>(size_); }
  std::string_view Name(int position) const noexcept {
    return In(position) ? data_[position].name : std::string_view();
  }
  KorOmxJsonType Type(int position) const noexcept {
    return In(position) ? data_[position].type : KorOmxJsonType_Missing;
  }
  // The text of a string member; empty for any other.
  std::string_view Text(int position) const noexcept {
    return In(position) ? data_[position].text : std::string_view();
  }
  const KorOmxJsonMember* begin() const noexcept { return data_; }
  const KorOmxJsonMember* end() const noexcept { return data_ + size_; }
  // True when some name or text holds a zero byte (written "\u0000" in the text): one that a
  // KorUnicodeString would cut short there.
  bool HoldsZeroByte() const noexcept;

 private:
  bool In(int position) const noexcept { return position >= 0 && static_cast<std::size_t>(position) < size_; }

  struct Impl;
  std::unique_ptr<Impl> impl_;
  const KorOmxJsonMember* data_ = nullptr;  // the members kept by impl_
  std::size_t size_ = 0;
};

#endif
