#include "TerminalText.h"

#include <cstdio>

namespace kordq_cli {
namespace {

void Hex(const char* format, unsigned char byte, std::string& out) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, byte);
  out += escaped;
}

}  // namespace

// A byte on its own: ASCII, or one that is no part of a valid sequence.
void ControlEscaper::Single(unsigned char byte, std::string& out) {
  const bool control = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
  if (!control || byte == '\t' || (byte == '\n' && layout_ == Layout::Lines)) {
    out += static_cast<char>(byte);
    return;
  }
  escaped_ = true;
  if (byte == '\r') {
    out += "\\r";
  } else if (byte == '\n') {
    out += "\\n";
  } else {
    Hex("\\x%02X", byte, out);
  }
}

// The held bytes began a sequence that did not come whole: each is a byte on its own.
void ControlEscaper::Broken(std::string& out) {
  for (std::size_t i = 0; i < heldCount_; ++i) Single(held_[i], out);
  heldCount_ = 0;
  need_ = 0;
}

void ControlEscaper::Byte(unsigned char byte, std::string& out) {
  if (need_ > 0) {
    if (byte >= low_ && byte <= high_) {
      held_[heldCount_++] = byte;
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ > 0) return;
      if (heldCount_ == 2 && held_[0] == 0xC2 && held_[1] <= 0x9F) {
        escaped_ = true;
        Hex("\\u00%02X", held_[1], out);
      } else {
        out.append(reinterpret_cast<const char*>(held_), heldCount_);
      }
      heldCount_ = 0;
      return;
    }
    Broken(out);  // and the byte starts afresh
  }
  // The lead bytes of well-formed UTF-8, with the range of their first continuation byte
  // (no overlong forms, no surrogates, nothing above U+10FFFF).
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    need = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need = 2;
    if (byte == 0xE0) low = 0xA0;
    if (byte == 0xED) high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need = 3;
    if (byte == 0xF0) low = 0x90;
    if (byte == 0xF4) high = 0x8F;
  }
  if (need == 0) {
    Single(byte, out);
    return;
  }
  held_[0] = byte;
  heldCount_ = 1;
  need_ = need;
  low_ = low;
  high_ = high;
}

void ControlEscaper::Write(std::string_view piece, std::string& out) {
  out.reserve(out.size() + piece.size());
  for (const char c : piece) Byte(static_cast<unsigned char>(c), out);
}

void ControlEscaper::Finish(std::string& out) { Broken(out); }

std::string EscapeControls(std::string_view text, Layout layout) {
  ControlEscaper escaper(layout);
  std::string out;
  escaper.Write(text, out);
  escaper.Finish(out);
  return out;
}

}  // namespace kordq_cli
