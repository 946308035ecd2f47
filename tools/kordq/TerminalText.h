// What kordq lets through to a terminal of a text that came from outside (a server's error entry,
// a raised message, a cause, a URL, a reason phrase, an answer): the one rule for which bytes
// could steer the terminal, and how they are written instead.
//
// A control is a C0 byte (below 0x20), DEL, a C1 character (U+0080 to U+009F, two bytes in UTF-8)
// or a byte 0x80 to 0x9F that is not part of valid UTF-8 (an 8-bit terminal reads it as C1).
// Tab always passes, a newline passes in Layout::Lines only; every other control is written as
// \r, \n, \xNN (a byte) or \u00NN (a C1 character), which no terminal acts on. A backslash is
// left as it is, so escaping twice changes nothing. Stateless functions; an escaper object
// belongs to one thread.
#ifndef KORDQ_TERMINAL_TEXT_H
#define KORDQ_TERMINAL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kordq_cli {

enum class Layout {
  OneLine,  // a line of standard error or of progress: a newline from outside cannot start another
  Lines,    // an answer on a terminal: newlines and tabs are the answer's own layout
};

// Turns text given in pieces into its escaped form; a UTF-8 sequence may be cut between two
// pieces, so the bytes of an unfinished one wait for the next piece or for Finish.
class ControlEscaper {
 public:
  explicit ControlEscaper(Layout layout) : layout_(layout) {}

  // Appends the escaped form of `piece` to `out`.
  void Write(std::string_view piece, std::string& out);
  // Appends what an unfinished sequence left (at most 12 characters).
  void Finish(std::string& out);
  // Whether anything was escaped so far.
  bool Escaped() const { return escaped_; }

 private:
  void Byte(unsigned char byte, std::string& out);
  void Single(unsigned char byte, std::string& out);
  void Broken(std::string& out);

  Layout layout_;
  bool escaped_ = false;
  unsigned char held_[4] = {};
  std::size_t heldCount_ = 0;
  std::size_t need_ = 0;                    // continuation bytes still expected after held_
  unsigned char low_ = 0x80, high_ = 0xBF;  // range of the next continuation byte
};

// The whole of `text` escaped.
std::string EscapeControls(std::string_view text, Layout layout = Layout::OneLine);

}  // namespace kordq_cli

#endif
