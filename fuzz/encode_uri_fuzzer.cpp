// EncodeURI on any bytes: the output is appended, holds only unreserved characters and
// escapes of two upper-case hex digits, and decodes back to the text that was encoded.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorUnicodeString.h"

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what we write
}
bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kordqfuzz::Bytes(data, size);
  const KorUnicodeString input(bytes.data(), bytes.size());
  const std::string prefix = "q=";
  KorUnicodeString output(prefix.c_str());
  KORDQ_FUZZ_CHECK(KorDQSustainabilityToolbox::EncodeURI(input, output) == KOR_S_TRUE);

  const std::string& out = output.Utf8();
  KORDQ_FUZZ_CHECK(out.compare(0, prefix.size(), prefix) == 0);
  std::string decoded;
  for (std::size_t i = prefix.size(); i < out.size(); ++i) {
    if (out[i] == '%') {
      KORDQ_FUZZ_CHECK(i + 2 < out.size() && Hex(out[i + 1]) >= 0 && Hex(out[i + 2]) >= 0);
      const char byte = static_cast<char>(Hex(out[i + 1]) * 16 + Hex(out[i + 2]));
      KORDQ_FUZZ_CHECK(!Unreserved(byte));  // nothing is escaped that could stand as it is
      decoded.push_back(byte);
      i += 2;
    } else {
      KORDQ_FUZZ_CHECK(Unreserved(out[i]));
      decoded.push_back(out[i]);
    }
  }
  KORDQ_FUZZ_CHECK(decoded == input.Utf8());

  KorUnicodeString again;
  KorDQSustainabilityToolbox::EncodeURI(input, again);
  KORDQ_FUZZ_CHECK(prefix + again.Utf8() == out);
  kordqfuzz::EndOfInput();
  return 0;
}
