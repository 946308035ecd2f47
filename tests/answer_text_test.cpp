// An answer's body read as text is checked while it arrives, piece by piece, not in passes over
// the whole body afterwards. Whatever the pieces, the text the caller gets is the one the body
// gives read at once: up to its first zero byte, taken over when it is well-formed UTF-8 and
// repaired when not, with its count of characters.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQTestHelpers.h"
#include "KorUnicodeString.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {

using Toolbox = KorDQSustainabilityToolbox;

std::string Hex(std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n > 0);
  return out;
}

// A chunked answer whose chunks are the given pieces: libcurl hands each chunk's bytes to the
// transport as a piece of its own.
std::string ChunkedAnswer(const std::vector<std::string>& pieces) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& piece : pieces)
    if (!piece.empty()) out += Hex(piece.size()) + "\r\n" + piece + "\r\n";
  return out + "0\r\n\r\n";
}

class AnswerTextTest : public PlatformTest {
 protected:
  // Keeps its connection and answers each request with the answer set last.
  AnswerTextTest()
      : server_([this](RawConnection& c) {
          for (std::string request = c.ReadRequest(); !request.empty(); request = c.ReadRequest())
            if (!c.Send(Current())) return;
        }) {}

  void Set(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  std::string Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
  }
  KorUnicodeString Fetch() {
    auto callback = Make<KorDQSustainabilityAsyncTaskCB>();
    KorDQSustainabilityAsyncTaskCB* cb = callback.get();
    KorDQSustainabilityRequestHeaders* none = nullptr;
    const KorHRESULT code = Toolbox::SendRequest(KorUnicodeString((server_.Url() + "/text").c_str()), Toolbox::GET,
                                                 none, KorUnicodeString(), cb);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(cb->GetStatus());
    return cb->GetAnswer();
  }

  std::mutex mutex_;
  std::string answer_;
  RawSocketServer server_;
};

TEST_F(AnswerTextTest, TheTextIsTheSameWhereverThePiecesOfTheBodyEnd) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"ASCII, longer than a word", "plain ASCII text of some length"},
      {"two-, three- and four-byte sequences", "T\xC3\xBCr \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 end"},
      {"a lead byte followed by ASCII", "ab\xC3(cdefghij"},
      {"a byte that leads nothing",
       "abc\xFF"
       "defghij"},
      {"an overlong form", "ab\xE0\x80\x80xyz"},
      {"a surrogate", "ab\xED\xA0\x80xyz"},
      {"a sequence cut by the end", "abcdefghi\xE6\x97"},
      {"a zero byte in ASCII", "abc\0def\xFF"s},
      {"a zero byte inside a sequence", "T\xC3\0\xBCr"s},
      {"a zero byte after a broken sequence", "ab\xC3(cd\0ef"s},
      {"a zero byte first", "\0abc"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KorUnicodeString expected = KorUnicodeString::FromBytesUpToZero(std::string(c.body));
    std::vector<std::vector<std::string>> splits;
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut)
      splits.push_back({c.body.substr(0, cut), c.body.substr(cut)});
    std::vector<std::string> bytes;  // every byte a piece of its own
    for (char b : c.body) bytes.emplace_back(1, b);
    splits.push_back(bytes);
    for (std::size_t s = 0; s < splits.size(); ++s) {
      SCOPED_TRACE(s + 1 < splits.size() ? "cut after byte " + std::to_string(s) : "a piece for each byte");
      Set(ChunkedAnswer(splits[s]));
      const KorUnicodeString got = Fetch();
      EXPECT_EQ(got.Utf8(), expected.Utf8());
      EXPECT_EQ(got.GetLengthInChar(), expected.GetLengthInChar());
    }
  }
}

}  // namespace
