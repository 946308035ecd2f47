// The JSON object model (KorOmxJsonObject, KorOmxJsonArray) over Boost.JSON.
//
// Notes on behaviour that the headers leave open:
// - A moved-from object or array holds no storage (the move only steals the pointer); it
//   reads as empty and becomes usable again on the next change or assignment.
// - Duplicate member names in a parsed text: the last value wins, at the place where the
//   name first appeared (that is what Boost.JSON builds).
// - Texts come back as KorUnicodeString, which ends at a zero byte: a string holding "\u0000"
//   reads as its part before that character.
// - Missing members and members of another type both give KOR_E_FAIL.
// - Reading members is safe from several threads at once (the look-up hint is atomic); changing
//   an object is not.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonImpl.h"
#include "KorOmxJsonObject.h"
#include "KorOmxJsonObjectBuilder.h"

namespace json = boost::json;

boost::json::parse_options KorOmxJsonParseOptions() noexcept {
  json::parse_options options;
  options.max_depth = KorOmxJsonMaxDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  return options;
}

namespace {

const json::object& EmptyObject() {
  static const json::object empty;
  return empty;
}

const json::array& EmptyArray() {
  static const json::array empty;
  return empty;
}

json::string_view View(const std::string& s) noexcept { return json::string_view(s.data(), s.size()); }
// An empty view may carry no pointer at all; Boost copies from the pointer even for no bytes.
json::string_view View(std::string_view s) noexcept { return json::string_view(s.data() ? s.data() : "", s.size()); }

// Boost's strings are valid UTF-8 already; the byte-count constructor takes them as they are.
KorUnicodeString Text(const json::string& s) { return KorUnicodeString(s.data(), s.size()); }

// Boost writes two doubles its parser can make as words that are not JSON: "Infinity" for a
// number too large for a double, and "NaN" for a zero with an exponent past 308 (its value is
// zero). Outside strings those words can only be such numbers; they are written as literals
// that read back as an infinity and as zero.
KorUnicodeString Serialized(const std::string& s) {
  if (s.find("Infinity") == std::string::npos && s.find("NaN") == std::string::npos)
    return KorUnicodeString(s.data(), s.size());
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) {
        out += s[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (s.compare(i, 8, "Infinity") == 0) {
      out += "1e99999";
      i += 7;
    } else if (s.compare(i, 3, "NaN") == 0) {
      out += "0E0";
      i += 2;
    } else {
      out += c;
    }
  }
  return KorUnicodeString(out.data(), out.size());
}

KorOmxJsonType TypeOf(const json::value* v) noexcept {
  if (!v) return KorOmxJsonType_Missing;
  switch (v->kind()) {
    case json::kind::null:
      return KorOmxJsonType_Null;
    case json::kind::bool_:
      return KorOmxJsonType_Boolean;
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return KorOmxJsonType_Number;
    case json::kind::object:
      return KorOmxJsonType_Object;
    case json::kind::string:
      return KorOmxJsonType_String;
    case json::kind::array:
      return KorOmxJsonType_Array;
  }
  return KorOmxJsonType_Missing;
}

template <class Impl>
Impl& Ensure(std::unique_ptr<Impl>& impl) {
  if (!impl) impl = std::make_unique<Impl>();
  return *impl;
}

// Element `position` (counted from 1) or null.
const json::value* At(const json::array& a, int position) noexcept {
  if (position < 1 || static_cast<std::size_t>(position) > a.size()) return nullptr;
  return &a[static_cast<std::size_t>(position) - 1];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KorOmxJsonObject

namespace {
const json::object& Members(const std::unique_ptr<KorOmxJsonObjectImpl>& impl) noexcept {
  return impl ? impl->members : EmptyObject();
}
const json::value* Find(const std::unique_ptr<KorOmxJsonObjectImpl>& impl, const KorOmxKeyString& key) noexcept {
  return impl ? impl->Find(View(key.view())) : nullptr;
}
// Sets the member, replacing one of that name in place or adding it at the end.
void Put(KorOmxJsonObjectImpl& impl, const KorOmxKeyString& key, json::value&& value) {
  const json::string_view name = View(key.view());
  if (json::value* member = impl.Find(name)) {
    *member = std::move(value);
    return;
  }
  impl.members.emplace(name, std::move(value));
}
}  // namespace

const json::value* KorOmxJsonObjectImpl::Find(json::string_view name) const noexcept {
  const std::size_t at = next.load(std::memory_order_relaxed);
  for (const std::size_t hint : {at, at - 1}) {  // at - 1 wraps past the end when at is 0
    if (hint < members.size() && members.begin()[hint].key() == name) {
      Found(hint);
      return &members.begin()[hint].value();
    }
  }
  const auto* const it = members.find(name);
  if (it == members.end()) return nullptr;
  Found(static_cast<std::size_t>(it - members.begin()));
  return &it->value();
}

// Empty objects and arrays hold no storage until something is put in them: making one cannot
// fail, so members and locals of this type never throw from a constructor.
KorOmxJsonObject::KorOmxJsonObject() noexcept = default;

KorOmxJsonObject::KorOmxJsonObject(const KorOmxJsonObject& other)
    : impl_(other.impl_ ? std::make_unique<KorOmxJsonObjectImpl>(json::object(other.impl_->members)) : nullptr) {}

KorOmxJsonObject::KorOmxJsonObject(KorOmxJsonObject&& other) noexcept : impl_(std::move(other.impl_)) {}

KorOmxJsonObject& KorOmxJsonObject::operator=(const KorOmxJsonObject& other) {
  if (this != &other) {
    json::object copy(Members(other.impl_));
    Ensure(impl_).members = std::move(copy);
  }
  return *this;
}

KorOmxJsonObject& KorOmxJsonObject::operator=(KorOmxJsonObject&& other) noexcept {
  impl_.swap(other.impl_);
  return *this;
}

KorOmxJsonObject::~KorOmxJsonObject() = default;

namespace {
// Parses `text` into `parsed`, whose storage it keeps; not negative when the text is an object.
KorHRESULT ParseObject(const KorOmxUTF8String& text, json::value& parsed) {
  try {
    json::error_code ec;
    parsed = json::parse(View(text.str()), ec, parsed.storage(), KorOmxJsonParseOptions());
    return !ec && parsed.is_object() ? KOR_S_OK : KOR_E_INVALIDDATA;
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    return KOR_E_INVALIDDATA;
  }
}

void Visit(const json::object& members, const KorOmxJsonObject::MemberVisitor& visit) {
  for (const json::key_value_pair& member : members) {
    const json::value& value = member.value();
    std::string_view text;
    if (value.is_string()) text = std::string_view(value.get_string().data(), value.get_string().size());
    const json::string_view name = member.key();
    if (!visit(std::string_view(name.data(), name.size()), TypeOf(&value), text)) return;
  }
}
}  // namespace

KorHRESULT KorOmxJsonObject::LoadFromString(const KorOmxUTF8String& text) {
  json::object& members = Ensure(impl_).members;
  json::value parsed;
  const KorHRESULT code = ParseObject(text, parsed);
  if (code < 0) {
    members.clear();
    return code;
  }
  members = std::move(parsed.get_object());
  return code;
}

KorHRESULT KorOmxJsonObject::ForEachMemberOf(const KorOmxUTF8String& text, const std::function<void(int count)>& start,
                                             const MemberVisitor& visit) {
  // The tokenizer's spans instead of a parsed value per member: the same verdict and the same
  // members (its checks are held to the parser's), at a fraction of the cost for a large text.
  KorJsonMemberList list;
  const KorHRESULT code = KorJsonCollectMembers(text.str(), list);
  if (code < 0) return code;
  if (start) start(static_cast<int>(list.members.size()));
  for (const KorOmxJsonMember& m : list.members)
    if (!visit(m.name, m.type, m.text)) break;
  return code;
}

bool KorOmxJsonObject::Has(const KorOmxKeyString& key) const { return Find(impl_, key) != nullptr; }

int KorOmxJsonObject::Size() const noexcept { return static_cast<int>(Members(impl_).size()); }

bool KorOmxJsonObject::IsEmpty() const noexcept { return Members(impl_).empty(); }

void KorOmxJsonObject::GetKeys(KorOmxOSet<KorUnicodeString>& keys) const {
  const json::object& members = Members(impl_);
  keys.Clear();
  keys.Reserve(members.size());
  for (const json::key_value_pair& member : members) {
    json::string_view name = member.key();
    keys.Insert(KorUnicodeString(name.data(), name.size()));
  }
}

KorHRESULT KorOmxJsonObject::GetString(const KorOmxKeyString& key, KorUnicodeString& text) const {
  const json::value* v = Find(impl_, key);
  if (!v || !v->is_string()) return KOR_E_FAIL;
  text = Text(v->get_string());
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonObject::GetJsonObject(const KorOmxKeyString& key, KorOmxJsonObject& object) const {
  const json::value* v = Find(impl_, key);
  if (!v || !v->is_object()) return KOR_E_FAIL;
  json::object copy(v->get_object());  // before the target changes: it may be this object
  Ensure(object.impl_).members = std::move(copy);
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonObject::GetJsonArray(const KorOmxKeyString& key, KorOmxJsonArray& array) const {
  const json::value* v = Find(impl_, key);
  if (!v || !v->is_array()) return KOR_E_FAIL;
  json::array copy(v->get_array());
  Ensure(array.impl_).elements = std::move(copy);
  return KOR_S_OK;
}

KorUnicodeString KorOmxJsonObject::OptString(const KorOmxKeyString& key) const {
  const json::value* v = Find(impl_, key);
  return v && v->is_string() ? Text(v->get_string()) : KorUnicodeString();
}

KorOmxJsonObject KorOmxJsonObject::OptJsonObject(const KorOmxKeyString& key) const {
  KorOmxJsonObject result;
  const json::value* v = Find(impl_, key);
  if (v && v->is_object()) Ensure(result.impl_).members = v->get_object();
  return result;
}

KorOmxJsonArray KorOmxJsonObject::OptJsonArray(const KorOmxKeyString& key) const {
  KorOmxJsonArray result;
  const json::value* v = Find(impl_, key);
  if (v && v->is_array()) Ensure(result.impl_).elements = v->get_array();
  return result;
}

KorOmxJsonType KorOmxJsonObject::GetJsonType(const KorOmxKeyString& key) const { return TypeOf(Find(impl_, key)); }

KorHRESULT KorOmxJsonObject::PutString(const KorOmxKeyString& key, const KorUnicodeString& text) {
  Put(Ensure(impl_), key, json::value(View(text.Utf8())));
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonObject::PutArray(const KorOmxKeyString& key, const KorOmxJsonArray& array) {
  json::array copy(array.impl_ ? array.impl_->elements : EmptyArray());  // `array` may live inside this object
  Put(Ensure(impl_), key, json::value(std::move(copy)));
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonObject::PutArray(const KorOmxKeyString& key, KorOmxJsonArray&& array) {
  json::array taken = array.impl_ ? std::move(array.impl_->elements) : json::array();
  Put(Ensure(impl_), key, json::value(std::move(taken)));
  return KOR_S_OK;
}

void KorOmxJsonObject::Reserve(int n) {
  if (n > 0) Ensure(impl_).members.reserve(static_cast<std::size_t>(n));
}

KorOmxJsonType KorOmxJsonObject::PutStringIfAbsent(std::string_view key, std::string_view text) {
  // Clean input (the usual case: views of another object's members) is stored as it is; the
  // rest takes the same repair as any text entering a KorUnicodeString.
  if (!KorUnicodeString::IsValidUTF8(key) || !KorUnicodeString::IsValidUTF8(text))
    return PutStringIfAbsent(KorUnicodeString(key).Utf8(), KorUnicodeString(text).Utf8());
  KorOmxJsonObjectImpl& impl = Ensure(impl_);
  const auto [it, added] = impl.members.emplace(View(key), View(text));
  impl.Found(static_cast<std::size_t>(it - impl.members.begin()));  // a change that may follow finds it at once
  return added ? KorOmxJsonType_Missing : TypeOf(&it->value());
}

namespace {
// The bytes a KorUnicodeString made from `bytes` would hold: `bytes` itself when clean (nearly
// always), else the repaired copy in `repaired`.
std::string_view Clean(std::string_view bytes, std::string& repaired) {
  // Short ASCII texts (nearly all member names and texts) are checked here a word at a time.
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    std::uint64_t seen = 0, w;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      seen |= w | ((w - ones) & ~w);  // a top bit, or a zero byte
    }
    std::memcpy(&w, p + n - 8, 8);
    seen |= w | ((w - ones) & ~w);
    if ((seen & tops) == 0) return bytes;
  }
  if (KorUnicodeString::IsValidUTF8(bytes)) return bytes;
  repaired = KorUnicodeString(bytes).Utf8();
  return repaired;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// KorOmxJsonObjectBuilder

// Boost's value stack makes each container from its elements at once: an array in one
// allocation, an object's table filled in one pass. The stack of values itself starts in a
// buffer of the announced size, so that it does not regrow through copies of itself.
struct KorOmxJsonObjectBuilder::Impl {
  Impl(std::size_t values, bool clean)
      : check(!clean),
        room(values && values < (std::size_t{1} << 40) ? new (std::nothrow) unsigned char[values * sizeof(json::value)]
                                                       : nullptr),
        stack(json::storage_ptr(), room.get(), room ? values * sizeof(json::value) : 0) {}

  void Start() {
    stack.reset();
    members = 0;
    texts = 0;
    inArray = false;
    code = KOR_S_OK;
  }
  // Runs `push` unless an earlier call failed; a failure is kept for Finish.
  template <class Push>
  void Do(Push&& push) {
    if (code < 0) return;
    try {
      push();
    } catch (const std::bad_alloc&) {
      code = KOR_E_OUTOFMEMORY;
    } catch (...) {
      code = KOR_E_OUTOFMEMORY;  // a container past Boost's size limit: no room either
    }
  }
  json::string_view Clean(std::string_view bytes) { return View(check ? ::Clean(bytes, repaired) : bytes); }

  const bool check;
  std::unique_ptr<unsigned char[]> room;
  json::value_stack stack;
  std::string repaired;
  std::size_t members = 0, texts = 0;
  bool inArray = false;
  KorHRESULT code = KOR_S_OK;
};

KorOmxJsonObjectBuilder::KorOmxJsonObjectBuilder(std::size_t values, Texts texts)
    : impl_(std::make_unique<Impl>(values, texts == Texts::Clean)) {
  impl_->Do([&] { impl_->Start(); });
}

KorOmxJsonObjectBuilder::~KorOmxJsonObjectBuilder() = default;

void KorOmxJsonObjectBuilder::AddString(std::string_view name, std::string_view text) {
  Impl& b = *impl_;
  if (b.inArray) b.code = KOR_E_UNEXPECTED;
  b.Do([&] {
    b.stack.push_key(b.Clean(name));
    b.stack.push_string(b.Clean(text));
    ++b.members;
  });
}

void KorOmxJsonObjectBuilder::BeginArray(std::string_view name) {
  Impl& b = *impl_;
  if (b.inArray) b.code = KOR_E_UNEXPECTED;
  b.Do([&] {
    b.stack.push_key(b.Clean(name));
    b.inArray = true;
    b.texts = 0;
  });
}

void KorOmxJsonObjectBuilder::AddText(std::string_view text) {
  Impl& b = *impl_;
  if (!b.inArray) b.code = KOR_E_UNEXPECTED;
  b.Do([&] {
    b.stack.push_string(b.Clean(text));
    ++b.texts;
  });
}

void KorOmxJsonObjectBuilder::EndArray() {
  Impl& b = *impl_;
  if (!b.inArray) b.code = KOR_E_UNEXPECTED;
  b.Do([&] {
    b.stack.push_array(b.texts);
    b.inArray = false;
    ++b.members;
  });
}

KorHRESULT KorOmxJsonObjectBuilder::Finish(KorOmxJsonObject& object) {
  Impl& b = *impl_;
  if (b.inArray) b.code = KOR_E_UNEXPECTED;
  KorHRESULT code = KOR_S_OK;
  b.Do([&] {
    b.stack.push_object(b.members);
    json::value built = b.stack.release();
    Ensure(object.impl_).members = std::move(built.get_object());
  });
  code = b.code;
  b.code = KOR_S_OK;
  b.Do([&] { b.Start(); });
  return code < 0 ? code : KOR_S_OK;
}

void KorOmxJsonObject::ForEachMember(const MemberVisitor& visit) const { Visit(Members(impl_), visit); }

KorUnicodeString KorOmxJsonObject::ToString() const { return Serialized(json::serialize(Members(impl_))); }

// ---------------------------------------------------------------------------------------------
// KorOmxJsonArray

namespace {
const json::array& Elements(const std::unique_ptr<KorOmxJsonArrayImpl>& impl) noexcept {
  return impl ? impl->elements : EmptyArray();
}
}  // namespace

KorOmxJsonArray::KorOmxJsonArray() noexcept = default;

KorOmxJsonArray::KorOmxJsonArray(const KorOmxJsonArray& other)
    : impl_(std::make_unique<KorOmxJsonArrayImpl>(KorOmxJsonArrayImpl{json::array(Elements(other.impl_))})) {}

KorOmxJsonArray::KorOmxJsonArray(KorOmxJsonArray&& other) noexcept : impl_(std::move(other.impl_)) {}

KorOmxJsonArray& KorOmxJsonArray::operator=(const KorOmxJsonArray& other) {
  if (this != &other) {
    json::array copy(Elements(other.impl_));
    Ensure(impl_).elements = std::move(copy);
  }
  return *this;
}

KorOmxJsonArray& KorOmxJsonArray::operator=(KorOmxJsonArray&& other) noexcept {
  impl_.swap(other.impl_);
  return *this;
}

KorOmxJsonArray::~KorOmxJsonArray() = default;

int KorOmxJsonArray::Length() const noexcept { return static_cast<int>(Elements(impl_).size()); }

KorHRESULT KorOmxJsonArray::GetJsonObject(int position, KorOmxJsonObject& object) const {
  const json::value* v = At(Elements(impl_), position);
  if (!v || !v->is_object()) return KOR_E_FAIL;
  json::object copy(v->get_object());
  Ensure(object.impl_).members = std::move(copy);
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonArray::GetString(int position, KorUnicodeString& text) const {
  const json::value* v = At(Elements(impl_), position);
  if (!v || !v->is_string()) return KOR_E_FAIL;
  text = Text(v->get_string());
  return KOR_S_OK;
}

KorUnicodeString KorOmxJsonArray::OptGetString(int position) const {
  const json::value* v = At(Elements(impl_), position);
  return v && v->is_string() ? Text(v->get_string()) : KorUnicodeString();
}

void KorOmxJsonArray::PutString(const KorUnicodeString& text) {
  Ensure(impl_).elements.emplace_back(View(text.Utf8()));
}

KorUnicodeString KorOmxJsonArray::ToString() const { return Serialized(json::serialize(Elements(impl_))); }
