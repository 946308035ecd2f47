// KorUnicodeString and KorUnicodeChar: validity of the stored UTF-8, character positions,
// searching, replacing, removing and number formatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "KorString.h"
#include "KorSysTSUnicodeString.h"
#include "KorUnicodeString.h"

namespace {

// The UTF-8 form of U+FFFD, the replacement character, which stands in for bytes that cannot be
// decoded.
const std::string kFFFD = "\xEF\xBF\xBD";

// Builds from exactly `bytes` in a heap block of that size, so a read past the end shows up
// under AddressSanitizer.
KorUnicodeString FromExactBytes(const std::string& bytes) {
  // The block has no terminating zero, so the constructor has to go by the count. For no bytes at
  // all it still gets a real pointer, with a count of 0.
  std::unique_ptr<char[]> block(new char[bytes.size() ? bytes.size() : 1]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return KorUnicodeString(block.get(), bytes.size());
}

// An independent check of well-formed UTF-8 (the Unicode table of well-formed sequences).
bool IsWellFormedUtf8(const std::string& s) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = p[i];
    std::size_t len;
    // The permitted range of the second byte, narrowed for four lead bytes: after E0 and F0 it
    // excludes forms longer than needed, after ED the surrogates, and after F4 values above
    // U+10FFFF. C0, C1 and F5 upwards start no sequence and are refused.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b <= 0x7F)
      len = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      len = 2;
    else if (b == 0xE0)
      len = 3, lo = 0xA0;
    else if (b == 0xED)
      len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF)
      len = 3;
    else if (b == 0xF0)
      len = 4, lo = 0x90;
    else if (b == 0xF4)
      len = 4, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3)
      len = 4;
    else
      return false;
    // Has to come first, since the lines below read the later bytes of the sequence without a
    // bounds check.
    if (i + len > n) return false;
    if (len > 1 && (p[i + 1] < lo || p[i + 1] > hi)) return false;
    // From the third byte on, the plain continuation pattern 10xxxxxx is the whole rule.
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

TEST(UnicodeStringBuild, StoresWellFormedUtf8ForAnyInput) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
    int chars;
  };
  // Bytes that form a valid start of a sequence become one replacement together, and others one
  // each. E2 82 before "A" gives a single U+FFFD, but in E0 80 AF the 80 may not follow E0, so
  // there are three. After the cut-off F0 9F 98, the bytes C3 A9 are still read as a character.
  const Case cases[] = {
      {"ascii", "plain text", "plain text", 10},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"lone continuation", "a\x80z", "a" + kFFFD + "z", 3},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD, 2},
      {"overlong three-byte", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD, 3},
      {"encoded surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD, 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD, 4},
      {"byte FF", "x\xFFy", "x" + kFFFD + "y", 3},
      {"truncated at the end", "ok\xE2\x82", "ok" + kFFFD, 3},
      {"lead byte last", "x\xC3", "x" + kFFFD, 2},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       kFFFD + "A", 2},
      {"truncated four-byte then lead", "\xF0\x9F\x98\xC3\xA9", kFFFD + "\xC3\xA9", 2},
      {"embedded zero ends the text", std::string("ab\0cd", 5), "ab", 2},
      {"zero inside a sequence", std::string("\xE2\0\x82\xAC", 4), kFFFD, 1},
      {"empty", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KorUnicodeString s = FromExactBytes(c.in);
    EXPECT_EQ(s.Utf8(), c.out);
    EXPECT_TRUE(IsWellFormedUtf8(s.Utf8()));
    EXPECT_EQ(s.GetLengthInChar(), c.chars);
    EXPECT_EQ(s.GetLengthInByte(), static_cast<int>(c.out.size()));
    // strlen stops at the first zero, so equal lengths show that the text is terminated and has no
    // zero inside.
    EXPECT_EQ(std::strlen(s.ConvertToChar()), c.out.size());

    // The same input goes into a string that already has content with a two-byte character, so
    // neither old text nor an old character count may remain.
    KorUnicodeString viaBuild("previous \xC3\xA9 content");
    ASSERT_EQ(viaBuild.BuildFromUTF8(c.in.data(), c.in.size()), KOR_S_OK);
    EXPECT_EQ(viaBuild.Utf8(), c.out);
    EXPECT_EQ(viaBuild.GetLengthInChar(), c.chars);
  }
}

TEST(UnicodeStringBuild, NeverReadsBeyondTheGivenByteCount) {
  // The bytes after the count would complete the euro sign; they must not be looked at.
  const char euro[] = "\xE2\x82\xAC";
  KorUnicodeString cut(euro, 2);
  EXPECT_EQ(cut.Utf8(), kFFFD);
  KorUnicodeString none(euro, 0);
  EXPECT_TRUE(none.IsEmpty());
  // Long ASCII runs go through the word-at-a-time path; every length up to 40 must stop at
  // the count exactly.
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    KorUnicodeString s = FromExactBytes(text.substr(0, n));
    EXPECT_EQ(s.Utf8(), text.substr(0, n));
    EXPECT_EQ(s.GetLengthInChar(), static_cast<int>(n));
  }
  // A zero byte inside the word-at-a-time path still ends the text.
  std::string withZero = text;
  // Index 13 lies beyond the first eight bytes, so the zero is met after the scan is under way;
  // the 13 letters before it must all be kept.
  withZero[13] = '\0';
  EXPECT_EQ(FromExactBytes(withZero).Utf8(), text.substr(0, 13));
}

TEST(UnicodeStringBuild, NullPointersAndCounts) {
  KorUnicodeString fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.IsEmpty());
  EXPECT_STREQ(fromNull.ConvertToChar(), "");

  KorUnicodeString s("kept");
  // A null pointer with a count above 0 is an error and leaves the string alone, while a null with
  // 0 is a valid empty text and does replace the content.
  EXPECT_EQ(s.BuildFromUTF8(nullptr, 3), KOR_E_INVALIDARG);
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(s.BuildFromUTF8(nullptr, 0), KOR_S_OK);
  EXPECT_TRUE(s.IsEmpty());

  // Building from a pointer into the string itself.
  KorUnicodeString self("abc\xC3\xA9");
  // The source is bytes 1 to 4 of the string's own buffer, "bc" and the two bytes of é, so it must
  // not be overwritten before it has been copied.
  EXPECT_EQ(self.BuildFromUTF8(self.ConvertToChar() + 1, 4), KOR_S_OK);
  EXPECT_EQ(self.Utf8(), "bc\xC3\xA9");
  self = self.ConvertToChar() + 2;
  EXPECT_EQ(self.Utf8(), "\xC3\xA9");
  // Appending may move the buffer while the argument still points into it.
  self += self.ConvertToChar();
  EXPECT_EQ(self.Utf8(), "\xC3\xA9\xC3\xA9");
}

TEST(UnicodeStringBuild, FromCharacterAndCount) {
  // A narrow character is its 8-bit (Latin-1) value; it is stored as UTF-8.
  KorUnicodeString e(KorUnicodeChar('\xE9'), 3);
  EXPECT_EQ(e.Utf8(), "\xC3\xA9\xC3\xA9\xC3\xA9");
  // Three characters take six bytes here, so the count is in characters.
  EXPECT_EQ(e.GetLengthInChar(), 3);
  EXPECT_EQ(KorUnicodeString(KorUnicodeChar('-'), 1), "-");
  EXPECT_TRUE(KorUnicodeString(KorUnicodeChar('x'), 0).IsEmpty());
  // A zero ends the text, so repeating it gives an empty string whatever the count.
  EXPECT_TRUE(KorUnicodeString(KorUnicodeChar(char32_t{0}), 4).IsEmpty());
  // A code point that cannot be encoded becomes U+FFFD.
  EXPECT_EQ(KorUnicodeString(KorUnicodeChar(char32_t{0xD800}), 1).Utf8(), kFFFD);
  // 0x110000 is the first value above the Unicode range; the one before it is a surrogate. Neither
  // has a UTF-8 form.
  EXPECT_EQ(KorUnicodeString(KorUnicodeChar(char32_t{0x110000}), 1).Utf8(), kFFFD);
}

TEST(UnicodeStringIndex, CharactersByPosition) {
  // The literal is split because a hexadecimal escape takes in all hex digits that follow, and "b"
  // is one of them.
  const KorUnicodeString s(
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b");
  ASSERT_EQ(s.GetLengthInChar(), 5);
  // The characters take 1, 2, 3, 4 and 1 bytes, so position 4 is byte 10; using positions as byte
  // offsets would fail from position 2 on.
  const char32_t expected[] = {U'a', 0xE9, 0x20AC, 0x1F600, U'b'};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].Value(), expected[i]);
  }
  // A position outside the text gives the zero character and no error, for negative and very large
  // values alike.
  EXPECT_EQ(s[5].Value(), 0u);
  EXPECT_EQ(s[-1].Value(), 0u);
  EXPECT_EQ(s[INT_MAX].Value(), 0u);

  // In a text of ASCII alone, positions and byte offsets are the same; the end must still be
  // respected.
  const KorUnicodeString ascii("xyz");
  EXPECT_EQ(ascii[2].Value(), U'z');
  EXPECT_EQ(ascii[3].Value(), 0u);
}

TEST(UnicodeStringIndex, CopiesKeepTheirOwnPositionsWhenEitherChanges) {
  KorUnicodeString original("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(original[2].Value(), 0xE9u);  // builds the index
  KorUnicodeString copy(original);        // shares it
  KorUnicodeString assigned;
  assigned = original;

  // Both changes move character positions in the original, while the copy and the assigned string
  // may still use the index made before.
  original.Remove(0, 1);
  original += "\xE2\x82\xAC";
  EXPECT_EQ(original.Utf8(), "t\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(original[0].Value(), U't');
  EXPECT_EQ(original[1].Value(), 0xE9u);
  EXPECT_EQ(original[2].Value(), 0x20ACu);

  for (const KorUnicodeString* s : {&copy, &assigned}) {
    EXPECT_EQ(s->Utf8(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ((*s)[0].Value(), 0xE9u);
    EXPECT_EQ((*s)[1].Value(), U't');
    EXPECT_EQ((*s)[2].Value(), 0xE9u);
  }

  // Assigning over a string whose own index was built must not keep that index.
  KorUnicodeString target("\xC3\xA9\xC3\xA9\xC3\xA9");
  // The index now holds byte offsets 0, 2 and 4. In `fresh` the characters begin at 0, 1, 4 and 5,
  // so a kept index would put position 1 at byte 2, in the middle of the euro sign.
  EXPECT_EQ(target[1].Value(), 0xE9u);
  const KorUnicodeString fresh(
      "a\xE2\x82\xAC"
      "bc");
  target = fresh;
  EXPECT_EQ(target[1].Value(), 0x20ACu);
  EXPECT_EQ(target[2].Value(), U'b');
  KorUnicodeString movedOver("\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(movedOver[2].Value(), 0xE9u);
  // The same trap for a move assignment: the old offset of position 2 is 4, which is already the
  // end of the new four-byte text.
  movedOver = KorUnicodeString("xy\xC3\xA9");
  EXPECT_EQ(movedOver[2].Value(), 0xE9u);
  EXPECT_EQ(movedOver[1].Value(), U'y');

  KorUnicodeString moved(std::move(copy));
  EXPECT_EQ(moved[2].Value(), 0xE9u);
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(copy.GetLengthInChar(), 0);
}

TEST(UnicodeStringIndex, AppendingKeepsPositionsRight) {
  KorUnicodeString s("\xC3\xA9");
  std::string expected = "\xC3\xA9";
  for (int i = 0; i < 50; ++i) {
    // Reading before each append means that there are positions in use which the append must
    // extend or renew. Position i was filled in the pass before, hence i - 1: in pass 1 the string
    // is "éa" and position 1 is 'a'.
    EXPECT_EQ(s[i].Value(), i == 0 ? 0xE9u : static_cast<char32_t>('a' + (i - 1) % 26));
    s += KorUnicodeChar(static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(s.GetLengthInChar(), 51);
  s += KorUnicodeChar(char32_t{0x1F600});
  EXPECT_EQ(s[51].Value(), 0x1F600u);
  EXPECT_EQ(s.GetLengthInChar(), 52);
  // The string is both source and target. Its 52 characters become 104, so position 52 is the
  // first é again and 103 the second wide character.
  s += s;
  EXPECT_EQ(s.GetLengthInChar(), 104);
  EXPECT_EQ(s[52].Value(), 0xE9u);
  EXPECT_EQ(s[103].Value(), 0x1F600u);
}

TEST(UnicodeStringSearch, ForwardAndBackwardInCharacters) {
  // "héllo wörld wörld": positions are characters, not bytes.
  const KorUnicodeString text("h\xC3\xA9llo w\xC3\xB6rld w\xC3\xB6rld");
  const KorUnicodeString word("w\xC3\xB6rld");
  struct Case {
    const char* label;
    const KorUnicodeString* sub;
    int start;
    int mode;
    int expected;
  };
  const KorUnicodeString colon(":"), h("h"), d("d");
  // Going backward, the start is the last position where a match may begin: 12 still finds the
  // match at 12, 11 finds the one at 6, and 5 finds none. A start of -1 or past the end means from
  // the end. Going forward, a negative start counts as 0 and one past the end finds nothing.
  const Case cases[] = {
      {"forward from 0", &word, 0, KorUnicodeString::Forward, 6},
      {"forward past the first", &word, 7, KorUnicodeString::Forward, 12},
      {"forward at the match", &word, 12, KorUnicodeString::Forward, 12},
      {"forward after the last", &word, 13, KorUnicodeString::Forward, -1},
      {"forward negative start", &word, -5, KorUnicodeString::Forward, 6},
      {"forward start past the end", &word, 100, KorUnicodeString::Forward, -1},
      {"forward not found", &colon, 0, KorUnicodeString::Forward, -1},
      {"backward from the end", &word, -1, KorUnicodeString::Backward, 12},
      {"backward start past the end", &word, 1000, KorUnicodeString::Backward, 12},
      {"backward begins at start", &word, 12, KorUnicodeString::Backward, 12},
      {"backward before the last", &word, 11, KorUnicodeString::Backward, 6},
      {"backward before the first", &word, 5, KorUnicodeString::Backward, -1},
      {"backward first character", &h, 0, KorUnicodeString::Backward, 0},
      {"backward last character", &d, -1, KorUnicodeString::Backward, 16},
      {"backward not found", &colon, -1, KorUnicodeString::Backward, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text.SearchSubString(*c.sub, c.start, c.mode), c.expected);
  }
  // The same positions when the index has been built first.
  EXPECT_EQ(text[16].Value(), U'd');
  EXPECT_EQ(text.SearchSubString(word, 7, KorUnicodeString::Forward), 12);
  EXPECT_EQ(text.SearchSubString(word, 11, KorUnicodeString::Backward), 6);
  EXPECT_EQ(text.SearchSubString(KorUnicodeString("w"), 0), 6);  // default: forward from 0
}

TEST(UnicodeStringSearch, UrlPortIsFoundFromTheEnd) {
  const KorUnicodeString url("https://host:443/quenda");
  // The colon at 5 belongs to "https:", and the one before the port is at 12. The length as a
  // start lies just past the last character and is allowed.
  EXPECT_EQ(url.SearchSubString(KorUnicodeString(":"), url.GetLengthInChar(), KorUnicodeString::Backward), 12);
  EXPECT_EQ(url.SearchSubString(KorUnicodeString("://"), 0, KorUnicodeString::Forward), 5);
}

TEST(UnicodeStringReplace, EveryOccurrenceLeftToRight) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
    int count;
  };
  // The returned count is that of replacements made, not of changes: replacing "abc" by itself in
  // "abcabc" still counts 2.
  const Case cases[] = {
      {"a.b.c", ".", "::", "a::b::c", 2},
      {"aaa", "aa", "b", "ba", 1},  // overlapping: left to right, no overlap
      {"aaaa", "aa", "b", "bb", 2},
      {"xx", "x", "xx", "xxxx", 2},  // the replacement is not searched again
      {"abc", "", "x", "abc", 0},    // empty pattern replaces nothing
      {"abc", "d", "x", "abc", 0},
      {"s://h/quenda/quenda", "/quenda", "", "s://h", 2},
      {"\xC3\xA9-\xC3\xA9", "\xC3\xA9", "e", "e-e", 2},
      {"e-e", "e", "\xE2\x82\xAC", "\xE2\x82\xAC-\xE2\x82\xAC", 2},
      {"abcabc", "abc", "abc", "abcabc", 2},
      {"", "a", "b", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.from);
    KorUnicodeString s(c.text);
    EXPECT_EQ(s.ReplaceAll(KorUnicodeString(c.from), KorUnicodeString(c.to)), c.count);
    EXPECT_EQ(s, c.expected);
    // Compared with a string built afresh, so a character count left over from before the
    // replacement would show.
    EXPECT_EQ(s.GetLengthInChar(), KorUnicodeString(c.expected).GetLengthInChar());
  }
}

TEST(UnicodeStringReplace, PositionsAreRightAfterwards) {
  KorUnicodeString s("\xC3\xA9t\xC3\xA9");
  // Reads a position first, so that the replacement has to deal with positions already worked out.
  // Afterwards "ét é" without its space reads "abtab", with five characters.
  EXPECT_EQ(s[2].Value(), 0xE9u);
  EXPECT_EQ(s.ReplaceAll(KorUnicodeString("\xC3\xA9"), KorUnicodeString("ab")), 2);
  EXPECT_EQ(s.GetLengthInChar(), 5);
  EXPECT_EQ(s[4].Value(), U'b');
  // Replacing a string by itself, and with itself as the replacement.
  EXPECT_EQ(s.ReplaceAll(s, KorUnicodeString("z")), 1);
  EXPECT_EQ(s, "z");
  // Here the replacement text is the very string being changed, so its old content must be used
  // throughout.
  EXPECT_EQ(s.ReplaceAll(KorUnicodeString("z"), s), 1);
  EXPECT_EQ(s, "z");
}

TEST(UnicodeStringRemove, CountAndPositionAreClamped) {
  struct Case {
    const char* text;
    int pos;
    int count;
    const char* expected;
  };
  // A negative position becomes 0 and the count stays whole: -3 with 2 removes "he" and leaves
  // "llo". Counts are cut at the end of the text, and 3 with INT_MAX must not overflow when the
  // two are added. A negative count removes nothing. In the wide text, 1 with 3 takes out é, b and
  // the euro sign, eight bytes short of none but three characters.
  const Case cases[] = {
      {"hello", 1, 2, "hlo"},
      {"hello", 0, 5, ""},
      {"hello", -3, 2, "llo"},
      {"hello", 3, 100, "hel"},
      {"hello", 3, INT_MAX, "hel"},
      {"hello", 5, 1, "hello"},
      {"hello", 10, 1, "hello"},
      {"hello", 2, -1, "hello"},
      {"hello", INT_MIN, INT_MAX, ""},
      {"a\xC3\xA9"
       "b\xE2\x82\xAC"
       "c",
       1, 3, "ac"},
      {"a\xC3\xA9"
       "b\xE2\x82\xAC"
       "c",
       3, 99,
       "a\xC3\xA9"
       "b"},
      {"", 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.pos) + " " + std::to_string(c.count));
    KorUnicodeString s(c.text);
    s.Remove(c.pos, c.count);
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(s.GetLengthInChar(), KorUnicodeString(c.expected).GetLengthInChar());
    KorUnicodeString sub = KorUnicodeString(c.text).SubString(c.pos, c.count);
    KorUnicodeString rebuilt = KorUnicodeString(c.text);
    // What Remove took out is what SubString gives for the same (clamped) range.
    const int at = std::max(0, std::min(c.pos, KorUnicodeString(c.text).GetLengthInChar()));
    // For "hello", 1, 2 the parts are "h", "el" and "lo". The length of the middle part is used
    // and not c.count, which may be negative or far too large.
    EXPECT_EQ((rebuilt.SubString(0, at) + sub + rebuilt.SubString(at + sub.GetLengthInChar(), INT_MAX)).Utf8(), c.text);
  }
}

TEST(UnicodeStringRemove, RemovingTheLastWideCharacterLeavesAsciiIndexingRight) {
  KorUnicodeString s("ab\xE2\x82\xAC");
  // What remains is ASCII alone, so positions must again equal byte offsets, also after the append
  // below.
  s.Remove(2, 1);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(s[1].Value(), U'b');
  EXPECT_EQ(s[2].Value(), 0u);
  s += "cd";
  EXPECT_EQ(s[3].Value(), U'd');
}

TEST(UnicodeStringCase, AsciiLettersOnly) {
  KorUnicodeString s(
      "\xC3\x80"
      "bC-OnPremise-\xC3\xA9");
  KorUnicodeString lower(s), upper(s);
  // Letters outside ASCII keep their bytes, so À stays as it is in both directions and no
  // character changes its width: é is at position 14 before and after.
  EXPECT_EQ(lower.ToLower().Utf8(),
            "\xC3\x80"
            "bc-onpremise-\xC3\xA9");
  EXPECT_EQ(upper.ToUpper().Utf8(),
            "\xC3\x80"
            "BC-ONPREMISE-\xC3\xA9");
  EXPECT_EQ(lower[1].Value(), U'b');
  EXPECT_EQ(lower[14].Value(), 0xE9u);
  EXPECT_EQ(s.Utf8(),
            "\xC3\x80"
            "bC-OnPremise-\xC3\xA9");  // copies are separate
}

TEST(UnicodeStringNumber, FormatsOneIntAndRejectsOtherFormats) {
  struct Case {
    int value;
    const char* format;
    std::string expected;
  };
  // The rejected formats would make a printf call take something other than one int: "%s" and "%n"
  // use a pointer, "%ld" a long, "%*d" a second int. "100%%" and "%" convert nothing, and 99999 is
  // too wide. The call still succeeds and gives the plain number.
  const Case cases[] = {
      {42, "%d", "42"},
      {-7, "%05d", "-0007"},
      {255, "%x", "ff"},
      {255, "%#X", "0XFF"},
      {3, "iteration=%i", "iteration=3"},
      {5, "%d%%", "5%"},
      {INT_MIN, "%d", std::to_string(INT_MIN)},
      {12, "%-4d|", "12  |"},
      // Not a single conversion for an int: formatted as "%d".
      {5, "%s", "5"},
      {5, "%d%d", "5"},
      {5, "%ld", "5"},
      {5, "%n", "5"},
      {5, "%*d", "5"},
      {5, "100%%", "5"},
      {5, "%99999d", "5"},
      {5, "%", "5"},
      {5, nullptr, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "(null)");
    KorUnicodeString s("old");
    EXPECT_EQ(s.BuildFromNum(c.value, c.format), KOR_S_OK);
    EXPECT_EQ(s.Utf8(), c.expected);
  }
  KorUnicodeString wide;
  EXPECT_EQ(wide.BuildFromNum(1, "%300d"), KOR_S_OK);
  // A large width is honoured in full: 299 spaces, then the digit at position 299.
  EXPECT_EQ(wide.GetLengthInChar(), 300);
  EXPECT_EQ(wide[299].Value(), U'1');
}

TEST(UnicodeStringCompare, OrderAndEquality) {
  const KorUnicodeString a("abc"), b("abd"), e;
  EXPECT_TRUE(a == KorUnicodeString("abc"));
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE(a != "ab");
  // A null pointer compares equal to an empty string and to no string with text.
  EXPECT_TRUE(e == static_cast<const char*>(nullptr));
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
  // The invalid byte was replaced when the string was built, and the comparison sees the stored
  // text.
  EXPECT_TRUE(KorUnicodeString("\xFF") == KorUnicodeString(kFFFD.c_str()));
  // Equal strings must have equal hashes, or lookups in unordered containers would miss them.
  EXPECT_EQ(std::hash<KorUnicodeString>()(a), std::hash<KorUnicodeString>()(KorUnicodeString("abc")));
  EXPECT_TRUE(KorUnicodeString("xaby").Contains(KorUnicodeString("ab")));
  EXPECT_FALSE(KorUnicodeString("xaby").Contains(KorUnicodeString("ba")));
}

TEST(UnicodeStringConcat, OperatorsAppend) {
  KorUnicodeString s("a");
  s += KorUnicodeString("\xC3\xA9");
  // Appended bytes are repaired just as in building: the FF becomes one U+FFFD, which counts as
  // one of the seven characters.
  s += "b\xFF";
  s += KorUnicodeChar('c');
  s.Append("d").Append(KorUnicodeString("e"));
  EXPECT_EQ(s.Utf8(),
            "a\xC3\xA9"
            "b" +
                kFFFD + "cde");
  EXPECT_EQ(s.GetLengthInChar(), 7);
  EXPECT_EQ(("<" + s + ">").Utf8(),
            "<a\xC3\xA9"
            "b" +
                kFFFD + "cde>");
  EXPECT_EQ((KorUnicodeString("x") + KorUnicodeString("y")), "xy");
  // Null and empty text add nothing, so the length stays at 7.
  s += static_cast<const char*>(nullptr);
  s += "";
  EXPECT_EQ(s.GetLengthInChar(), 7);
}

TEST(UnicodeChar, ClassesAndNarrowValue) {
  struct Case {
    char32_t cp;
    int alnum;
    char narrow;
  };
  // Only ASCII letters and digits count as alphanumeric here, so é does not. The narrow form keeps
  // values that fit one byte, as E9 does, and gives '?' for larger ones.
  const Case cases[] = {
      {U'a', 1, 'a'}, {U'Z', 1, 'Z'}, {U'0', 1, '0'},    {U'9', 1, '9'},   {U'-', 0, '-'},
      {U'~', 0, '~'}, {U' ', 0, ' '}, {0xE9, 0, '\xE9'}, {0x20AC, 0, '?'}, {0x1F600, 0, '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    KorUnicodeChar ch(c.cp);
    // Both sides are reduced to zero or not zero, since any nonzero result of IsAlnum means yes.
    EXPECT_EQ(ch.IsAlnum() != 0, c.alnum != 0);
    EXPECT_EQ(ch.ConvertToChar(), c.narrow);
  }
  EXPECT_EQ(KorUnicodeChar('\xE9').Value(), 0xE9u);  // narrow bytes read as Latin-1
  EXPECT_TRUE(KorUnicodeChar('.') == KorUnicodeChar(char32_t{'.'}));
}

TEST(NarrowStrings, SystemAndByteStrings) {
  KorSysTSUnicodeString sys("t\xC3\xA9");
  // The two string types convert both ways, and the count is still in characters: the three bytes
  // make two.
  KorUnicodeString plain = sys;
  EXPECT_EQ(plain.GetLengthInChar(), 2);
  sys = KorUnicodeString("other");
  EXPECT_EQ(sys, "other");
  KorString narrow(static_cast<const char*>(nullptr));
  EXPECT_TRUE(narrow.IsEmpty());
  narrow = "bytes\xFF";
  // Five letters and the FF byte make 6. Had the byte been replaced by U+FFFD, which takes three
  // bytes, the length would be 8.
  EXPECT_EQ(narrow.GetLengthInByte(), 6);  // narrow strings keep bytes as they are
}

}  // namespace
