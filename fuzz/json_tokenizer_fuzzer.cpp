// The tokenizer on any text: the token records must describe a well-formed tree over the
// text, and every reader (member look-up, element walk, unescaping) must stay inside it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QelSysJSON.h"
#include "QelSysJSONToken.h"
#include "QelSysJSONTokenIterator.h"
#include "QelSysJSONTokenizer.h"

namespace {

using Record = QelSysJSONTokenizer::Record;

// Checks the records in two passes: the first tests each record against the text, its parent and
// its name, and tallies children; the second compares the tallies with the stored sizes. Walk
// follows the same indices without range checks, so this has to run first.
void CheckRecords(const QelSysJSONTokenizer& tz) {
  const std::string& text = tz.Text();
  const std::vector<Record>& records = tz.Records();
  const auto count = static_cast<std::int32_t>(records.size());
  KORDQ_FUZZ_CHECK(count > 0);
  KORDQ_FUZZ_CHECK(records[0].parent == -1);
  std::vector<std::int32_t> children(records.size(), 0);
  for (std::int32_t i = 0; i < count; ++i) {
    const Record& r = records[static_cast<std::size_t>(i)];
    KORDQ_FUZZ_CHECK(r.type >= QelSysJSON_Null && r.type <= QelSysJSON_Array);
    // Testing the start first keeps the unsigned subtraction from wrapping.
    KORDQ_FUZZ_CHECK(r.start <= text.size() && r.length <= text.size() - r.start);
    if (i > 0) {
      // A parent always has a smaller index than its child, so parent links cannot form a cycle
      // and record 0 is the only root.
      KORDQ_FUZZ_CHECK(r.parent >= 0 && r.parent < i);
      const Record& parent = records[static_cast<std::size_t>(r.parent)];
      KORDQ_FUZZ_CHECK(parent.type == QelSysJSON_Object || parent.type == QelSysJSON_Array);
      // A child lies inside its parent's brackets.
      KORDQ_FUZZ_CHECK(r.start > parent.start && r.start + r.length < parent.start + parent.length);
      // Objects count members (name tokens), arrays count elements.
      if (parent.type == QelSysJSON_Array || r.key < 0) ++children[static_cast<std::size_t>(r.parent)];
    }
    // Sibling links only go forward, so following them always ends at -1.
    KORDQ_FUZZ_CHECK(r.next == -1 || (r.next > i && r.next < count));
    // A member's value sits directly after its name and points back to it. In {"a":1,"b":2} the
    // object is record 0, the names are 1 and 3, the values 2 and 4; only the names are counted,
    // giving the object size 2.
    if (r.key >= 0) {
      KORDQ_FUZZ_CHECK(r.key == i - 1 && records[static_cast<std::size_t>(r.key)].type == QelSysJSON_String);
    }
    // A string's range leaves out its quotes, while an object's or array's range includes its
    // brackets: in ["a"] the array starts at 0 with length 5, the string at 2 with length 1.
    switch (r.type) {
      case QelSysJSON_String:
        KORDQ_FUZZ_CHECK(r.start > 0 && text[r.start - 1] == '"' && r.start + r.length < text.size() &&
                         text[r.start + r.length] == '"');
        break;
      case QelSysJSON_Object:
        KORDQ_FUZZ_CHECK(text[r.start] == '{' && text[r.start + r.length - 1] == '}');
        break;
      case QelSysJSON_Array:
        KORDQ_FUZZ_CHECK(text[r.start] == '[' && text[r.start + r.length - 1] == ']');
        break;
      case QelSysJSON_Null:
        KORDQ_FUZZ_CHECK(text.compare(r.start, r.length, "null") == 0);
        break;
      case QelSysJSON_Boolean:
        KORDQ_FUZZ_CHECK(text.compare(r.start, r.length, "true") == 0 || text.compare(r.start, r.length, "false") == 0);
        break;
      default:
        KORDQ_FUZZ_CHECK(r.length > 0);
        break;
    }
  }
  // Children come after their container, so the tallies are complete only once the first pass is
  // over.
  for (std::int32_t i = 0; i < count; ++i) {
    const Record& r = records[static_cast<std::size_t>(i)];
    if (r.type == QelSysJSON_Object || r.type == QelSysJSON_Array)
      KORDQ_FUZZ_CHECK(children[static_cast<std::size_t>(i)] == r.size);
  }
}

// Walks every token through the public readers, `budget` tokens in all.
void Walk(const QelSysJSONToken& t, int& budget) {
  // The budget is shared by reference through the whole recursion, so it bounds the tokens visited
  // in total, not per level.
  if (--budget < 0) return;
  KORDQ_FUZZ_CHECK(t.GetType() != QelSysJSON_None);
  const std::string raw(t.GetRaw(), t.GetRawLength());
  if (t.GetType() == QelSysJSON_String) {
    const KorUnicodeString escaped = t.ToString(false);
    const KorUnicodeString unescaped = t.ToString(true);
    KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(unescaped.Utf8()));
    KORDQ_FUZZ_CHECK(escaped.Utf8() == raw);  // the raw text was checked as UTF-8 by the parser
    if (raw.find('\\') == std::string::npos) KORDQ_FUZZ_CHECK(unescaped == escaped);
  } else {
    KORDQ_FUZZ_CHECK(t.ToString(true).IsEmpty());
  }
  if (t.GetType() == QelSysJSON_Array) {
    std::int32_t n = 0;
    for (QelSysJSONTokenIterator it = t.Begin(); it != t.End() && budget > 0; ++it, ++n) Walk(*it, budget);
    // When the budget runs out the loop stops early and the count means nothing.
    if (budget > 0) KORDQ_FUZZ_CHECK(n == t.GetSize());
  } else {
    KORDQ_FUZZ_CHECK(t.Begin() == t.End());
  }
  if (t.GetType() == QelSysJSON_Object) {
    // Each member is found by its unescaped name (the first of repeated names), unless the
    // name holds a zero character, which a C string cannot carry.
    const std::vector<Record>& records = t.Owner()->Records();
    // The first name directly follows its object; -1 skips the loop for an empty one.
    const std::int32_t first = t.GetSize() > 0 ? t.Index() + 1 : -1;
    for (std::int32_t i = first; i >= 0 && budget > 0; i = records[static_cast<std::size_t>(i)].next) {
      const QelSysJSONToken name(t.Owner(), i);
      KORDQ_FUZZ_CHECK(name.GetType() == QelSysJSON_String);
      const QelSysJSONToken value(t.Owner(), i + 1);
      const std::string rawName(name.GetRaw(), name.GetRawLength());
      // The test is on the raw text, so an escaped backslash followed by u0000 also skips the
      // look-up, though not the walk into the value.
      if (rawName.find("\\u0000") == std::string::npos) {
        const std::string unescaped = name.ToString(true).Utf8();
        const QelSysJSONToken found = t.FindMember(unescaped.c_str());
        KORDQ_FUZZ_CHECK(found.GetType() != QelSysJSON_None);
        // With {"a":1,"a":2} both look-ups give the value at index 2, which is at or before the
        // value being visited.
        KORDQ_FUZZ_CHECK(found.Index() <= value.Index());
      }
      Walk(value, budget);
    }
  } else {
    KORDQ_FUZZ_CHECK(t.FindMember("a").GetType() == QelSysJSON_None);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kordqfuzz::Bytes(data, size));
  QelSysJSONTokenizer tz;
  const KorHRESULT rc = QelSysJSON::Parse(tz, text.data(), text.size());
  if (rc < 0) {
    KORDQ_FUZZ_CHECK(rc == KOR_E_INVALIDDATA);
    // A failed parse must leave no text, records or root behind.
    KORDQ_FUZZ_CHECK(tz.Records().empty() && tz.Text().empty() && tz.Root().GetType() == QelSysJSON_None);
  } else {
    KORDQ_FUZZ_CHECK(tz.Text() == text);
    CheckRecords(tz);
    int budget = 20000;
    Walk(tz.Root(), budget);
    // Look-up on the tokenizer must agree with look-up on its root, whatever the root's type.
    KORDQ_FUZZ_CHECK(tz.FindMember("preferences").GetType() == tz.Root().FindMember("preferences").GetType());
  }
  // The zero-terminated entry point reads up to the first zero byte.
  QelSysJSONTokenizer cut;
  const KorHRESULT rcCut = QelSysJSON::Parse(cut, text.c_str());
  // The verdicts are comparable only when both calls saw the same text: for [1], a zero byte and
  // x, strlen gives 3 but the size is 5.
  if (std::strlen(text.c_str()) == text.size()) KORDQ_FUZZ_CHECK((rcCut >= 0) == (rc >= 0));
  kordqfuzz::EndOfInput();
  return 0;
}
