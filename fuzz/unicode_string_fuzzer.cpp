// KorUnicodeString on any bytes: the text made is always valid UTF-8, equal to the input up to
// its first zero byte when that part was valid already, and the character-indexed operations
// agree with one another.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KorUnicodeString.h"

namespace {

// The code points of a valid UTF-8 text.
std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kordqfuzz::Bytes(data, size);
  const std::string_view head = input.substr(0, input.find('\0'));

  KorUnicodeString s(input.data(), input.size());
  const std::string& utf8 = s.Utf8();
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(utf8));
  KORDQ_FUZZ_CHECK(utf8.find('\0') == std::string::npos);
  if (kordqfuzz::IsValidUtf8(head)) KORDQ_FUZZ_CHECK(utf8 == head);
  KORDQ_FUZZ_CHECK(KorUnicodeString(head) == s);
  KorUnicodeString built;
  KORDQ_FUZZ_CHECK(built.BuildFromUTF8(input.data(), input.size()) >= 0);
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(built.Utf8()));

  const std::vector<char32_t> cps = Decode(utf8);
  const int n = s.GetLengthInChar();
  KORDQ_FUZZ_CHECK(n == static_cast<int>(cps.size()));
  KORDQ_FUZZ_CHECK(s.GetLengthInByte() == static_cast<int>(utf8.size()));
  const int step = n > 512 ? n / 256 : 1;  // long texts: a sample of the positions
  for (int i = 0; i < n; i += step) KORDQ_FUZZ_CHECK(s[i].Value() == cps[static_cast<std::size_t>(i)]);
  KORDQ_FUZZ_CHECK(s[n].Value() == 0 && s[-1].Value() == 0);

  // Splitting at any position and joining gives the text back; searching finds each part.
  const int cutAt = n == 0 ? 0 : static_cast<int>(static_cast<unsigned char>(input[0]) % (n + 1));
  const KorUnicodeString left = s.SubString(0, cutAt);
  const KorUnicodeString right = s.SubString(cutAt, n - cutAt);
  KORDQ_FUZZ_CHECK(left + right == s);
  KORDQ_FUZZ_CHECK(left.GetLengthInChar() == cutAt && right.GetLengthInChar() == n - cutAt);
  if (!right.IsEmpty()) {
    const int found = s.SearchSubString(right, 0, KorUnicodeString::Forward);
    KORDQ_FUZZ_CHECK(found >= 0 && found <= cutAt);
    KORDQ_FUZZ_CHECK(s.SubString(found, right.GetLengthInChar()) == right);
    const int last = s.SearchSubString(right, -1, KorUnicodeString::Backward);
    KORDQ_FUZZ_CHECK(last == cutAt);  // a suffix cannot occur any later
  }
  KorUnicodeString removed = s;
  removed.Remove(cutAt, 3);
  KORDQ_FUZZ_CHECK(removed == left + s.SubString(cutAt + 3, n));
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(removed.Utf8()));

  // Replacing a part by another text, and changing case, keep the text valid and counted.
  KorUnicodeString replaced = s;
  const KorUnicodeString from = s.SubString(cutAt, 2);
  const int count = replaced.ReplaceAll(from, KorUnicodeString("\xC3\xA9"));
  if (from.IsEmpty())
    KORDQ_FUZZ_CHECK(count == 0 && replaced == s);
  else
    KORDQ_FUZZ_CHECK(count >= 1);
  KORDQ_FUZZ_CHECK(replaced.GetLengthInChar() == n + count * (1 - from.GetLengthInChar()));
  KorUnicodeString upper = s;
  upper.ToUpper();
  KORDQ_FUZZ_CHECK(upper.GetLengthInChar() == n && upper.GetLengthInByte() == s.GetLengthInByte());
  KorUnicodeString lower = upper;
  lower.ToLower();
  KorUnicodeString lowerOfS = s;
  lowerOfS.ToLower();
  KORDQ_FUZZ_CHECK(lower == lowerOfS);

  // Appending keeps the character count and index up to date.
  KorUnicodeString appended = left;
  appended += right;
  appended += KorUnicodeChar(static_cast<char32_t>(0x1F600));
  KORDQ_FUZZ_CHECK(appended.GetLengthInChar() == n + 1 && appended[n].Value() == 0x1F600);
  kordqfuzz::EndOfInput();
  return 0;
}
