// A JSON answer written again, indented or on one line, exactly as KorOmxJsonFormat writes it,
// without ever holding the whole answer parsed: an answer of tens of megabytes parsed whole takes
// about eight times its size in small nodes, and its formatted copy once more.
//
// The text is cut along its own structure: a value of at most `chunk` bytes is formatted whole
// by KorOmxJsonFormat (which also checks it strictly), and a larger array or object is written
// bracket by bracket, its elements gathered into runs of at most `chunk` bytes, each run
// formatted as one array or object and indented to its place. The brackets, commas, colons and
// the nesting bound between the runs are checked here with the same rules. The whole text is
// checked before the first byte is written, so a text that is not JSON writes nothing. A large
// object whose member names repeat is written from the whole parsed text (the last value wins at
// the place of the first, which only the whole object can tell).
#ifndef KORDQ_JSON_STREAM_H
#define KORDQ_JSON_STREAM_H

#include <cstddef>
#include <functional>
#include <string_view>

#include "KorOmxJsonFormat.h"

namespace kordq_cli {

using JsonSink = std::function<void(std::string_view)>;

inline constexpr std::size_t kJsonStreamChunk = std::size_t{64} << 10;

// True when `text` is exactly one JSON value (blanks around it allowed): `sink` then receives the
// bytes KorOmxJsonFormat(text, out, options) would give in `out`, in pieces. False, and nothing
// written, otherwise.
bool StreamJsonFormat(std::string_view text, const KorOmxJsonFormatOptions& options, const JsonSink& sink,
                      std::size_t chunk = kJsonStreamChunk);

}  // namespace kordq_cli

#endif
