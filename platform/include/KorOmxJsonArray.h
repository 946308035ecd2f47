// KorOmxJsonArray: a JSON array of the object model. Positions count from 1 to Length().
// A value type: copies are deep.
#ifndef KorOmxJsonArray_h
#define KorOmxJsonArray_h

#include <memory>

#include "KorResultCodes.h"
#include "KorUnicodeString.h"

class KorOmxJsonObject;
struct KorOmxJsonArrayImpl;

class KOR_PLATFORM_API KorOmxJsonArray {
 public:
  KorOmxJsonArray() noexcept;  // holds no storage until a member is put in
  KorOmxJsonArray(const KorOmxJsonArray&);
  KorOmxJsonArray(KorOmxJsonArray&&) noexcept;
  KorOmxJsonArray& operator=(const KorOmxJsonArray&);
  KorOmxJsonArray& operator=(KorOmxJsonArray&&) noexcept;
  ~KorOmxJsonArray();

  int Length() const noexcept;
  // The element at `position` as an object: not negative when it is one; else `object` is
  // left as it was and the code is negative.
  KorHRESULT GetJsonObject(int position, KorOmxJsonObject& object) const;
  KorHRESULT GetString(int position, KorUnicodeString& text) const;
  // The element's text, or the empty text when it is missing or not a string.
  KorUnicodeString OptGetString(int position) const;
  void PutString(const KorUnicodeString& text);  // appends
  KorUnicodeString ToString() const;             // serialized JSON

  KorOmxJsonArrayImpl& Impl() const noexcept { return *impl_; }

 private:
  friend class KorOmxJsonObject;  // moves and copies elements without going through Impl()
  std::unique_ptr<KorOmxJsonArrayImpl> impl_;
};

#endif
