// KorOmxJsonMembers and the member list behind it (also used by
// KorOmxJsonObject::ForEachMemberOf): the tokenizer's spans, escapes undone, repeated names
// merged the way LoadFromString merges them.
#include "KorOmxJsonMembers.h"

#include <cstdint>
#include <new>
#include <utility>

#include "KorOmxJsonFirstOf.h"
#include "KorOmxJsonImpl.h"

namespace {

// Escapes undone into `list.unescaped`; the span then points there.
void Unescape(KorJsonMemberList& list, std::string_view& span) {
  list.unescaped.push_back(KorJsonUnescape(span.data(), span.size()));
  if (list.unescaped.back().find('\0') != std::string::npos) list.zeroByte = true;
  span = list.unescaped.back();
}

}  // namespace

KorHRESULT KorJsonCollectMembers(std::string_view text, KorJsonMemberList& list) {
  list.unescaped.clear();
  list.zeroByte = false;
  const KorHRESULT code = KorJsonScanObjectMembers(text, list);
  if (code < 0) return code;
  std::vector<KorOmxJsonMember>& members = list.members;
  try {
    const std::size_t n = members.size();
    if (n > 0xFFFFFFFFu) throw std::bad_alloc();  // positions are kept in 32 bits below
    // Names are compared as they are shown: escapes undone first.
    for (const std::size_t i : list.escapedNames) Unescape(list, members[i].name);
    for (const std::size_t i : list.escapedTexts) Unescape(list, members[i].text);
    list.escapedNames.clear();
    list.escapedTexts.clear();

    // Repeated names: the first place keeps the last value.
    const std::vector<std::uint32_t> first = KorOmxJsonFirstOf(n, [&](std::size_t i) { return members[i].name; });
    std::size_t kept = 0;
    bool anyRepeated = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (first[i] == i) continue;
      KorOmxJsonMember& earlier = members[first[i]];
      earlier.type = members[i].type;
      earlier.text = members[i].text;
      anyRepeated = true;
    }
    if (anyRepeated) {
      for (std::size_t i = 0; i < n; ++i)
        if (first[i] == i) members[kept++] = members[i];
      members.resize(kept);
    }
  } catch (const std::bad_alloc&) {
    members.clear();
    list.unescaped.clear();
    return KOR_E_OUTOFMEMORY;
  }
  return code;
}

struct KorOmxJsonMembers::Impl {
  KorOmxUTF8String text;
  KorJsonMemberList list;
};

KorOmxJsonMembers::KorOmxJsonMembers() = default;

KorOmxJsonMembers::KorOmxJsonMembers(KorOmxJsonMembers&& other) noexcept
    : impl_(std::move(other.impl_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

KorOmxJsonMembers& KorOmxJsonMembers::operator=(KorOmxJsonMembers&& other) noexcept {
  if (this != &other) {
    impl_ = std::move(other.impl_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

KorOmxJsonMembers::~KorOmxJsonMembers() = default;

KorHRESULT KorOmxJsonMembers::Load(KorOmxUTF8String text) {
  data_ = nullptr;
  size_ = 0;
  try {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->text = std::move(text);  // first: a short text is copied by the move, and the spans must see it there
    const KorHRESULT code = KorJsonCollectMembers(impl_->text.str(), impl_->list);
    data_ = impl_->list.members.data();
    size_ = impl_->list.members.size();
    return code;
  } catch (const std::bad_alloc&) {
    if (impl_) impl_->list.members.clear();
    return KOR_E_OUTOFMEMORY;
  }
}

bool KorOmxJsonMembers::HoldsZeroByte() const noexcept { return impl_ && impl_->list.zeroByte; }
