// The storage behind KorOmxJsonObject and KorOmxJsonArray: Boost.JSON containers on the
// default memory resource, so that every object and array owns its values outright and can be
// copied, moved and destroyed independently of the text it was parsed from.
//
// Internal to KorPlatform (the public headers only forward-declare these structs).
#ifndef KorOmxJsonImpl_h
#define KorOmxJsonImpl_h

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "KorOmxJsonMembers.h"
#include "KorOmxJsonType.h"
#include "KorResultCodes.h"

struct KorOmxJsonObjectImpl {
  KorOmxJsonObjectImpl() = default;
  explicit KorOmxJsonObjectImpl(boost::json::object m) noexcept : members(std::move(m)) {}

  // The member named `name`, or null; tries the hint before hashing.
  const boost::json::value* Find(boost::json::string_view name) const noexcept;
  boost::json::value* Find(boost::json::string_view name) noexcept {
    return const_cast<boost::json::value*>(static_cast<const KorOmxJsonObjectImpl*>(this)->Find(name));
  }
  // Records the member at `position` as the one found last.
  void Found(std::size_t position) const noexcept { next.store(position + 1, std::memory_order_relaxed); }

  boost::json::object members;
  // The position after the member found last. Reading the members in document order (GetKeys,
  // then one read per name) then finds each one at this position, and reading one member again
  // (a look-up, then a change) finds it just before, both without hashing and without the cache
  // misses of a table look-up. Only a hint: a match is checked, a miss hashes.
  mutable std::atomic<std::size_t> next{0};
};

struct KorOmxJsonArrayImpl {
  boost::json::array elements;
};

// The parse options shared by the object model and the session reader: strict RFC 8259, UTF-8
// checked, nesting bounded like the tokenizer (QelSysJSON).
boost::json::parse_options KorOmxJsonParseOptions() noexcept;

// The members of a top-level object text. The tokenizer (QelSysJSON.cpp) fills `members` with
// spans of the text, escapes not undone, and notes the positions whose name or text holds an
// escape; KorJsonCollectMembers then makes them what KorOmxJsonMembers shows: escapes undone
// (such spans then point into `unescaped`) and repeated names merged (first place, last
// value). The other spans point into the text, which must outlive the list.
struct KorJsonMemberList {
  std::vector<KorOmxJsonMember> members;
  std::vector<std::size_t> escapedNames, escapedTexts;  // positions in `members` as scanned
  std::deque<std::string> unescaped;                    // a deque: adding a string moves none of the others
  bool zeroByte = false;                                // some name or text holds a zero byte (only "\u0000" makes one)
};

// Checks `text` exactly as QelSysJSON::Parse does. KOR_S_OK when it is one JSON object, with its
// members in document order (repeated names included); otherwise a negative code and no
// members.
KorHRESULT KorJsonScanObjectMembers(std::string_view text, KorJsonMemberList& list);
// The bytes of a string span that the tokenizer accepted, escapes undone.
std::string KorJsonUnescape(const char* raw, std::size_t length);
// Scans, undoes escapes and merges repeated names.
KorHRESULT KorJsonCollectMembers(std::string_view text, KorJsonMemberList& list);

#endif
