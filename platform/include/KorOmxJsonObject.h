// KorOmxJsonObject: a JSON object of the object model.
//
// Member look-up is hashed (not linear in the member count). A value type: copies are deep;
// moves are cheap. Nesting deeper than KorOmxJsonMaxDepth is rejected by LoadFromString.
//
//   KorOmxJsonObject o;
//   if (o.LoadFromString(KorOmxUTF8String(answer)) >= 0) { KorUnicodeString s = o.OptString("status"); }
#ifndef KorOmxJsonObject_h
#define KorOmxJsonObject_h

#include <memory>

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
  KorOmxJsonObject();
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

  KorUnicodeString ToString() const;  // serialized JSON

  KorOmxJsonObjectImpl& Impl() const noexcept { return *impl_; }

 private:
  friend class KorOmxJsonArray;  // fills objects taken from elements without going through Impl()
  std::unique_ptr<KorOmxJsonObjectImpl> impl_;
};

#endif
