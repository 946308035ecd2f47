// What kordq lets through to a terminal, on any bytes: the escaped text holds no control (C0 but
// tab and, in an answer, newline; DEL; C1 in UTF-8; a byte 0x80 to 0x9F outside valid UTF-8), as
// this target's own decoder reads it; a text without a control comes out unchanged; escaping
// twice changes nothing; and a text cut into two pieces anywhere comes out as if whole.
//
// The escaper is built from the tool's own source, as the argument target builds the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../tools/kordq/TerminalText.cpp"
#include "FuzzSupport.h"

namespace {

using kordq_cli::ControlEscaper;
using kordq_cli::EscapeControls;
using kordq_cli::Layout;

// The length of the valid UTF-8 sequence at `at` (decoded, then checked for its range: no
// overlong form, no surrogate, nothing past U+10FFFF), or 0; its code point in `cp`.
std::size_t Sequence(std::string_view text, std::size_t at, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Whether `text` holds a control that may not reach a terminal in `layout`.
bool HoldsControl(std::string_view text, Layout layout) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = Sequence(text, at, cp);
    if (length > 0) {
      if (cp >= 0x80 && cp <= 0x9F) return true;
      at += length;
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(text[at++]);
    if (byte == '\t' || (byte == '\n' && layout == Layout::Lines)) continue;
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kordqfuzz::Bytes(data, size);
  for (const Layout layout : {Layout::OneLine, Layout::Lines}) {
    const std::string escaped = EscapeControls(text, layout);
    KORDQ_FUZZ_CHECK(!HoldsControl(escaped, layout));
    if (!HoldsControl(text, layout)) KORDQ_FUZZ_CHECK(escaped == text);
    KORDQ_FUZZ_CHECK(EscapeControls(escaped, layout) == escaped);
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    ControlEscaper pieces(layout);
    std::string out;
    pieces.Write(text.substr(0, cut), out);
    pieces.Write(text.substr(cut), out);
    pieces.Finish(out);
    KORDQ_FUZZ_CHECK(out == escaped);
    KORDQ_FUZZ_CHECK(pieces.Escaped() == (escaped != text));
  }
  return 0;
}
