// The JSON object model on any text: loading, every reader on every member, copies, and the
// serialized form, which must load again to the same members.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorOmxJsonArray.h"
#include "KorOmxJsonObject.h"
#include "KorOmxKeyString.h"
#include "KorOmxOSet.h"
#include "KorOmxUTF8String.h"

namespace {

// Reads every member of `o` through every accessor, going down into objects and arrays of
// objects, `budget` members in all (a wide text must not make one input run for minutes).
void ReadAll(const KorOmxJsonObject& o, int depth, int& budget) {
  KorOmxOSet<KorUnicodeString> keys;
  o.GetKeys(keys);
  // Names are cut at a zero character, so two names may fold into one.
  KORDQ_FUZZ_CHECK(keys.Size() <= o.Size());
  for (const KorUnicodeString& name : keys) {
    if (--budget < 0) return;
    KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(name.Utf8()));
    const KorOmxKeyString key(name);
    const KorOmxJsonType type = o.GetJsonType(key);
    KORDQ_FUZZ_CHECK(o.Has(key) == (type != KorOmxJsonType_Missing));
    KorUnicodeString text("unchanged");
    const KorHRESULT rc = o.GetString(key, text);
    KORDQ_FUZZ_CHECK((rc >= 0) == (type == KorOmxJsonType_String));
    if (rc < 0) KORDQ_FUZZ_CHECK(text == "unchanged");
    KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(o.OptString(key).Utf8()));

    KorOmxJsonObject child;
    KORDQ_FUZZ_CHECK((o.GetJsonObject(key, child) >= 0) == (type == KorOmxJsonType_Object));
    if (type == KorOmxJsonType_Object && depth < 16) ReadAll(o.OptJsonObject(key), depth + 1, budget);

    KorOmxJsonArray array;
    KORDQ_FUZZ_CHECK((o.GetJsonArray(key, array) >= 0) == (type == KorOmxJsonType_Array));
    const KorOmxJsonArray opt = o.OptJsonArray(key);
    KORDQ_FUZZ_CHECK(opt.Length() == array.Length());
    for (int position = 0; position <= array.Length() + 1 && budget > 0; ++position, --budget) {
      KorOmxJsonObject element;
      if (array.GetJsonObject(position, element) >= 0 && depth < 16) ReadAll(element, depth + 1, budget);
      KorUnicodeString s("unchanged");
      if (array.GetString(position, s) >= 0) {
        KORDQ_FUZZ_CHECK(array.OptGetString(position) == s);
      } else {
        KORDQ_FUZZ_CHECK(s == "unchanged" && array.OptGetString(position).IsEmpty());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kordqfuzz::Bytes(data, size));
  KorOmxJsonObject o;
  o.PutString("before", "x");
  const KorHRESULT rc = o.LoadFromString(KorOmxUTF8String(text));
  KORDQ_FUZZ_CHECK((rc >= 0) == kordqfuzz::BoostAcceptsObject(text));
  if (rc < 0) {
    KORDQ_FUZZ_CHECK(o.IsEmpty() && !o.Has("before"));
  } else {
    int budget = 4000;
    ReadAll(o, 0, budget);

    // The serialized form is JSON that loads to the same object, and serializes the same.
    const KorUnicodeString serialized = o.ToString();
    KorOmxJsonObject again;
    KORDQ_FUZZ_CHECK(again.LoadFromString(KorOmxUTF8String(serialized)) >= 0);
    KORDQ_FUZZ_CHECK(again.Size() == o.Size());
    bool firstOk = false, secondOk = false;
    const boost::json::value first = kordqfuzz::ParseJson(serialized.Utf8(), firstOk);
    const boost::json::value second = kordqfuzz::ParseJson(again.ToString().Utf8(), secondOk);
    KORDQ_FUZZ_CHECK(firstOk && secondOk && kordqfuzz::SameJson(first, second));
    bool textOk = false;
    KORDQ_FUZZ_CHECK(kordqfuzz::SameJson(kordqfuzz::ParseJson(text, textOk), first) && textOk);

    // Copies are deep: changing one leaves the other.
    KorOmxJsonObject copy(o);
    copy.PutString("added-by-fuzzer", "v");
    KORDQ_FUZZ_CHECK(o.ToString() == serialized);
    KorOmxJsonArray list;
    list.PutString(serialized);
    copy.PutArray("list", list);
    KORDQ_FUZZ_CHECK(copy.AppendString("list", "w") >= 0);
    KORDQ_FUZZ_CHECK(copy.OptJsonArray("list").Length() == 2);
    KorOmxJsonObject moved(std::move(copy));
    KORDQ_FUZZ_CHECK(moved.Has("added-by-fuzzer"));
  }
  kordqfuzz::EndOfInput();
  return 0;
}
