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
#include <new>
#include <string>
#include <utility>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonImpl.h"
#include "KorOmxJsonObject.h"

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
json::string_view View(std::string_view s) noexcept { return json::string_view(s.data(), s.size()); }

// Boost's strings are valid UTF-8 already; the byte-count constructor takes them as they are.
KorUnicodeString Text(const json::string& s) { return KorUnicodeString(s.data(), s.size()); }

KorUnicodeString Serialized(const std::string& s) { return KorUnicodeString(s.data(), s.size()); }

KorOmxJsonType TypeOf(const json::value* v) noexcept {
  if (!v) return KorOmxJsonType_Missing;
  switch (v->kind()) {
    case json::kind::null: return KorOmxJsonType_Null;
    case json::kind::bool_: return KorOmxJsonType_Boolean;
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return KorOmxJsonType_Number;
    case json::kind::object: return KorOmxJsonType_Object;
    case json::kind::string: return KorOmxJsonType_String;
    case json::kind::array: return KorOmxJsonType_Array;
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
  if (!impl) return nullptr;
  const json::object& members = impl->members;
  const json::string_view name = View(key.view());
  std::size_t at = impl->next.load(std::memory_order_relaxed);
  if (at < members.size() && members.begin()[at].key() == name) {
    impl->next.store(at + 1, std::memory_order_relaxed);
    return &members.begin()[at].value();
  }
  const auto it = members.find(name);
  if (it == members.end()) return nullptr;
  impl->next.store(static_cast<std::size_t>(it - members.begin()) + 1, std::memory_order_relaxed);
  return &it->value();
}
}  // namespace

KorOmxJsonObject::KorOmxJsonObject() : impl_(std::make_unique<KorOmxJsonObjectImpl>()) {}

KorOmxJsonObject::KorOmxJsonObject(const KorOmxJsonObject& other)
    : impl_(std::make_unique<KorOmxJsonObjectImpl>(json::object(Members(other.impl_)))) {}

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

KorHRESULT KorOmxJsonObject::LoadFromString(const KorOmxUTF8String& text) {
  json::object& members = Ensure(impl_).members;
  try {
    json::error_code ec;
    json::value parsed = json::parse(View(text.str()), ec, json::storage_ptr(), KorOmxJsonParseOptions());
    if (ec || !parsed.is_object()) {
      members.clear();
      return KOR_E_INVALIDDATA;
    }
    members = std::move(parsed.get_object());
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    members.clear();
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    members.clear();
    return KOR_E_INVALIDDATA;
  }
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
  if (v && v->is_object()) result.impl_->members = v->get_object();
  return result;
}

KorOmxJsonArray KorOmxJsonObject::OptJsonArray(const KorOmxKeyString& key) const {
  KorOmxJsonArray result;
  const json::value* v = Find(impl_, key);
  if (v && v->is_array()) result.impl_->elements = v->get_array();
  return result;
}

KorOmxJsonType KorOmxJsonObject::GetJsonType(const KorOmxKeyString& key) const { return TypeOf(Find(impl_, key)); }

KorHRESULT KorOmxJsonObject::PutString(const KorOmxKeyString& key, const KorUnicodeString& text) {
  Ensure(impl_).members.insert_or_assign(View(key.view()), View(text.Utf8()));
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonObject::PutArray(const KorOmxKeyString& key, const KorOmxJsonArray& array) {
  json::array copy(array.impl_ ? array.impl_->elements : EmptyArray());  // `array` may live inside this object
  Ensure(impl_).members.insert_or_assign(View(key.view()), std::move(copy));
  return KOR_S_OK;
}

KorHRESULT KorOmxJsonObject::PutArray(const KorOmxKeyString& key, KorOmxJsonArray&& array) {
  json::array taken = array.impl_ ? std::move(array.impl_->elements) : json::array();
  Ensure(impl_).members.insert_or_assign(View(key.view()), std::move(taken));
  return KOR_S_OK;
}

KorUnicodeString KorOmxJsonObject::ToString() const { return Serialized(json::serialize(Members(impl_))); }

// ---------------------------------------------------------------------------------------------
// KorOmxJsonArray

namespace {
const json::array& Elements(const std::unique_ptr<KorOmxJsonArrayImpl>& impl) noexcept {
  return impl ? impl->elements : EmptyArray();
}
}  // namespace

KorOmxJsonArray::KorOmxJsonArray() : impl_(std::make_unique<KorOmxJsonArrayImpl>()) {}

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

void KorOmxJsonArray::PutString(const KorUnicodeString& text) { Ensure(impl_).elements.emplace_back(View(text.Utf8())); }

KorUnicodeString KorOmxJsonArray::ToString() const { return Serialized(json::serialize(Elements(impl_))); }
