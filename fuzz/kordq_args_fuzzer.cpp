// kordq's command line on any arguments: parsing never crashes and never runs anything, a
// refusal is one printable line, and what it accepts is what the commands rely on (a call's
// header line is one line with a colon, every form field has a plain name, the command is set).
//
// The input is the argument list, the arguments separated by NUL bytes (at most 64 of them).
// The parser is built from the tool's own source, so that this target needs nothing that is
// built only with the tools.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tools/kordq/CommandLine.cpp"
#include "../tools/kordq/TerminalText.cpp"
#include "FuzzSupport.h"

namespace {

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

bool PlainName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kordqfuzz::Bytes(data, size);
  std::vector<std::string> args = {"kordq"};
  std::size_t begin = 0;
  while (begin <= bytes.size() && args.size() < 65) {
    const std::size_t end = std::min(bytes.find('\0', begin), bytes.size());
    args.emplace_back(bytes.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  kordq_cli::Invocation inv;
  const kordq_cli::ParseResult result = kordq_cli::ParseCommandLine(static_cast<int>(args.size()), argv.data(), inv);
  switch (result.status) {
    case kordq_cli::ParseStatus::Usage:
      KORDQ_FUZZ_CHECK(!result.text.empty());
      KORDQ_FUZZ_CHECK(OneLine(result.text));
      break;
    case kordq_cli::ParseStatus::Help:
      KORDQ_FUZZ_CHECK(result.text.find("Usage: kordq") != std::string::npos);
      break;
    case kordq_cli::ParseStatus::Version:
      KORDQ_FUZZ_CHECK(result.text.empty());
      break;
    case kordq_cli::ParseStatus::Ok:
      KORDQ_FUZZ_CHECK(inv.command != kordq_cli::CommandKind::None);
      KORDQ_FUZZ_CHECK(result.text.empty());
      for (const auto& [name, value] : inv.fields) KORDQ_FUZZ_CHECK(PlainName(name));
      if (!inv.fields.empty()) KORDQ_FUZZ_CHECK(inv.command == kordq_cli::CommandKind::Run);
      if (inv.command == kordq_cli::CommandKind::Call) {
        KORDQ_FUZZ_CHECK(!inv.name.empty());
        KORDQ_FUZZ_CHECK(inv.headers.size() <= 2);
        for (const std::string& header : inv.headers) {
          KORDQ_FUZZ_CHECK(OneLine(header));
          KORDQ_FUZZ_CHECK(header.find(':') != std::string::npos && header[0] != ':');
        }
      } else {
        KORDQ_FUZZ_CHECK(inv.headers.empty() && !inv.post);
      }
      if (inv.command == kordq_cli::CommandKind::Run) KORDQ_FUZZ_CHECK(!inv.processor.empty());
      break;
  }

  // The same arguments give the same answer: no state survives a parse.
  kordq_cli::Invocation again;
  const kordq_cli::ParseResult second = kordq_cli::ParseCommandLine(static_cast<int>(args.size()), argv.data(), again);
  KORDQ_FUZZ_CHECK(second.status == result.status && second.text == result.text);
  KORDQ_FUZZ_CHECK(again.command == inv.command && again.fields == inv.fields && again.headers == inv.headers &&
                   again.name == inv.name);
  return 0;
}
