// KorOmxJsonObject: a JSON object of the object model.
//
// Member look-up is hashed (not linear in the member count). A value type: copies are deep;
// moves are cheap. Nesting deeper than KorOmxJsonMaxDepth is rejected by LoadFromString.
//
//   KorOmxJsonObject o;
//   if (o.LoadFromString(KorOmxUTF8String(answer)) >= 0) { KorUnicodeString s = o.OptString("status"); }
#ifndef KorOmxJsonObject_h
#define KorOmxJsonObject_h

#include <functional>
#include <memory>
#include <string_view>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonType.h"
#include "KorOmxKeyString.h"
#include "KorOmxOSet.h"
#include "KorOmxUTF8String.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"

inline constexpr int KorOmxJsonMaxDepth = 512;

struct KorOmxJsonObjectImpl;

class KOR_PLATFORM_API KorOmxJsonObject {
 public:
  KorOmxJsonObject() noexcept;  // holds no storage until a member is put in
  KorOmxJsonObject(const KorOmxJsonObject&);
  KorOmxJsonObject(KorOmxJsonObject&&) noexcept;
  KorOmxJsonObject& operator=(const KorOmxJsonObject&);
  KorOmxJsonObject& operator=(KorOmxJsonObject&&) noexcept;
  ~KorOmxJsonObject();

  // Replaces the content with the parsed text. A text that is not a JSON object gives a
  // negative code and leaves the object without members.
  KorHRESULT LoadFromString(const KorOmxUTF8String& text);

  bool Has(const KorOmxKeyString& key) const;
  int Size() const noexcept;
  bool IsEmpty() const noexcept;
  // The member names, in document order.
  void GetKeys(KorOmxOSet<KorUnicodeString>& keys) const;

  // Fill the output and give a non-negative code when the member exists with that type;
  // otherwise leave the output as it was and give a negative code.
  KorHRESULT GetString(const KorOmxKeyString& key, KorUnicodeString& text) const;
  KorHRESULT GetJsonObject(const KorOmxKeyString& key, KorOmxJsonObject& object) const;
  KorHRESULT GetJsonArray(const KorOmxKeyString& key, KorOmxJsonArray& array) const;

  // The member, or the empty text / an empty object / an empty array.
  KorUnicodeString OptString(const KorOmxKeyString& key) const;
  KorOmxJsonObject OptJsonObject(const KorOmxKeyString& key) const;
  KorOmxJsonArray OptJsonArray(const KorOmxKeyString& key) const;

  KorOmxJsonType GetJsonType(const KorOmxKeyString& key) const;

  KorHRESULT PutString(const KorOmxKeyString& key, const KorUnicodeString& text);
  KorHRESULT PutArray(const KorOmxKeyString& key, const KorOmxJsonArray& array);
  KorHRESULT PutArray(const KorOmxKeyString& key, KorOmxJsonArray&& array);
  // Appends a text to the array member in place (no copy of the array); a negative code when
  // the member is missing or not an array.
  KorHRESULT AppendString(const KorOmxKeyString& key, const KorUnicodeString& text);

  // Makes room for `n` members, so that filling a large object does not regrow its table.
  void Reserve(int n);
  // Adds the member key = text unless one of that name exists, with one look-up. Returns
  // KorOmxJsonType_Missing when it was added, else the type of the member found, which is left
  // as it was. Both views are taken as a KorUnicodeString made from them would hold them.
  KorOmxJsonType PutStringIfAbsent(std::string_view key, std::string_view text);

  // Calls `visit` for each member in document order (the order of GetKeys) with its name, its
  // type and, for a string, its text (else an empty view), until `visit` returns false. The
  // views show the stored UTF-8 bytes, which may hold zero bytes, and stay valid while the
  // object is not changed; `visit` must not change it. Nothing is copied, so reading a large
  // object this way costs no allocation per member.
  using MemberVisitor = std::function<bool(std::string_view name, KorOmxJsonType type, std::string_view text)>;
  void ForEachMember(const MemberVisitor& visit) const;
  // Checks `text` as LoadFromString does and visits its members as ForEachMember would, keeping
  // no object (the views last until it returns): for one pass over a large text this is much
  // cheaper than LoadFromString and reading the object, since no value is made per member (see
  // also KorOmxJsonMembers). `start`, if given, is first called with the number of members (to
  // reserve room for what the visits build). Gives the code of LoadFromString; a text that is
  // not a JSON object calls neither.
  static KorHRESULT ForEachMemberOf(const KorOmxUTF8String& text, const std::function<void(int count)>& start,
                                    const MemberVisitor& visit);

  KorUnicodeString ToString() const;  // serialized JSON

  KorOmxJsonObjectImpl& Impl() const noexcept { return *impl_; }

 private:
  friend class KorOmxJsonArray;  // fills objects taken from elements without going through Impl()
  friend class KorOmxJsonObjectBuilder;
  std::unique_ptr<KorOmxJsonObjectImpl> impl_;
};

#endif
