// The message-catalogue reader on any text: every entry it finds has a key made of key
// characters, and the entries written back in the plain form `Key = "Text";` (quotes and
// backslashes escaped) read again to the same entries. A catalogue is read whole on the error
// path of the library, so a text must never crash it or make it run long.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "KorPlatformTesting.h"

namespace {

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

std::string Write(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "// written back\n";
  for (const auto& [key, value] : entries) {
    text += key + " = \"";
    for (const char c : value) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += "\";\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = KorPlatformTesting::ReadNlsCatalogue(kordqfuzz::Bytes(data, size));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].first;
    KORDQ_FUZZ_CHECK(!key.empty());
    for (const char c : key) KORDQ_FUZZ_CHECK(IsKeyChar(c));
    KORDQ_FUZZ_CHECK(i == 0 || entries[i - 1].first < key);  // one entry a key
  }
  KORDQ_FUZZ_CHECK(KorPlatformTesting::ReadNlsCatalogue(Write(entries)) == entries);
  return 0;
}
