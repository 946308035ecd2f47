// The trace masks every secret it knows, wherever it stands in a line and in each form a
// request or an answer gives it, before the line is cut or written.
//
// Secrets stay known for the whole process, so each test registers values of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KorPlatformTesting.h"
#include "KorSession.h"
#include "KorTrace.h"
#include "TestSupport.h"

namespace {

namespace kt = KorPlatformTesting;

class TraceMaskTest : public PlatformTest {
 protected:
  // The line as the channel wrote it.
  std::string Written(const std::string& line, int bufferSize = 4096) {
    kt::ClearTrace();
    KorTrace channel("KorTest", "masking", KorTraMode_On, "STDERR", bufferSize);
    channel.TraPutLN(line);
    const std::vector<std::string> lines = kt::TraceLines();
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
  }
};

TEST_F(TraceMaskTest, EveryFormOfASecretIsMaskedWhereverItStands) {
  // Reserved characters and a blank: masking that stops at a separator shows the tail.
  KorTraceAddSecret("Tk+&=% tail-01");
  KorTraceAddSecret("LT/quote\"back\\slash-02");
  struct Case {
    const char* what;
    std::string line, want;
  } const cases[] = {
      {"raw in a form body", "[D] body ticketTavrel=Tk+&=% tail-01&x=1", "[D] body ticketTavrel=********&x=1"},
      {"raw at the end", "[D] ticket Tk+&=% tail-01", "[D] ticket ********"},
      {"in a URL query", "[D] url https://h/p?a=1&ticket=Tk+&=% tail-01&b=2",
       "[D] url https://h/p?a=1&ticket=********&b=2"},
      {"percent-encoded as the library writes it", "ticketTavrel=Tk%2B%26%3D%25%20tail-01&y",
       "ticketTavrel=********&y"},
      {"percent-encoded in lower case", "t=Tk%2b%26%3d%25%20tail-01", "t=********"},
      {"form-encoded with + for the blank", "t=Tk%2B%26%3D%25+tail-01;", "t=********;"},
      {"echoed in a JSON answer, slash kept", R"([D] answer {"lt":"LT/quote\"back\\slash-02","n":1})",
       R"([D] answer {"lt":"********","n":1})"},
      {"echoed in a JSON answer, slash escaped", R"({"lt":"LT\/quote\"back\\slash-02"})", R"({"lt":"********"})"},
      {"percent-encoded second secret", "x=LT%2Fquote%22back%5Cslash-02", "x=********"},
      {"twice in one line", "Tk+&=% tail-01 and Tk+&=% tail-01", "******** and ********"},
      {"a prefix is not the secret", "Tk+&=% tail-0 stays", "Tk+&=% tail-0 stays"},
      {"nothing to mask", "[D] plain line", "[D] plain line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written(c.line), c.want);
    EXPECT_EQ(KorTraceMask(c.line), c.want);
  }
}

TEST_F(TraceMaskTest, OverlappingAndNestedSecretsLeaveNothingOfEither) {
  KorTraceAddSecret("abcdef123");
  KorTraceAddSecret("123ghijkl");
  KorTraceAddSecret("outer-inner-secret-x");
  KorTraceAddSecret("inner-secret");
  struct Case {
    const char* what;
    std::string line, want;
  } const cases[] = {
      {"overlapping", "xx abcdef123ghijkl yy", "xx ******** yy"},
      {"touching", "abcdef123123ghijkl", "********"},
      {"one inside the other", "[outer-inner-secret-x]", "[********]"},
      {"the inner one alone", "[inner-secret]", "[********]"},
      {"the inner one in a near miss of the outer", "[outer-inner-secret-y]", "[outer-********-y]"},
      {"apart", "abcdef123 - 123ghijkl", "******** - ********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written(c.line), c.want);
  }
}

TEST_F(TraceMaskTest, ValuesTooShortToBeSecretsAreIgnoredAndOverLongOnesAreKnownByTheirHead) {
  static_assert(KorTraceMinSecretBytes == 6);
  static_assert(KorTraceMaxSecretBytes == 4096);
  KorTraceAddSecret("");
  KorTraceAddSecret("q5x2w");   // one byte short
  KorTraceAddSecret("q6x2w9");  // just long enough
  // Letters that never repeat a run, so that no part of the value matches its head by chance.
  std::mt19937 random(20261225);
  std::string huge(KorTraceMaxSecretBytes + 904, 'a');
  for (char& c : huge) c = static_cast<char>('a' + random() % 26);
  KorTraceAddSecret(huge);
  const std::string head = huge.substr(0, KorTraceMaxSecretBytes), tail = huge.substr(KorTraceMaxSecretBytes);
  struct Case {
    const char* what;
    std::string line, want;
  } const cases[] = {
      {"one byte short", "a q5x2w b", "a q5x2w b"},
      {"just long enough", "a q6x2w9 b", "a ******** b"},
      {"the over-long value: its head masked, the rest shown", "[" + huge + "]", "[********" + tail + "]"},
      {"its head alone", "[" + head + "]", "[********]"},
      {"one byte short of its head", "[" + head.substr(0, KorTraceMaxSecretBytes - 1) + "]",
       "[" + head.substr(0, KorTraceMaxSecretBytes - 1) + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written(c.line, 16384), c.want);
  }
}

// The cut to the channel's buffer size comes after masking: cutting first would keep the
// head of a secret that straddles the cut.
TEST_F(TraceMaskTest, ASecretAcrossTheCutShowsNoHead) {
  KorTraceAddSecret("SECRETVALUE-77");
  EXPECT_EQ(Written("0123456789SECRETVALUE-77", 16), "0123456789***...");
}

// A process that keeps obtaining tickets, some of them huge: the newest ones are always
// masked, and the matcher does not grow without end (the oldest are forgotten).
TEST_F(TraceMaskTest, AFloodOfSecretsKeepsTheRecentOnesMasked) {
  std::vector<std::string> secrets;
  for (int i = 0; i < 400; ++i) {
    std::string s = "flood-" + std::to_string(i) + "-ticket";
    if (i % 50 == 0) s += std::string(20000, 'h');  // longer than any real ticket
    secrets.push_back(s);
    KorTraceAddSecret(s);
    const std::string masked = KorTraceMask("[" + s + "]");
    SCOPED_TRACE(i);
    // An over-long value is known by its head: the rest of it is a run of one letter here.
    ASSERT_EQ(masked.substr(0, 9), "[********") << masked.substr(0, 40);
    ASSERT_EQ(masked.find("flood-"), std::string::npos);
  }
  // The recent ones are all still known, not only the last.
  for (std::size_t i = secrets.size() - 100; i < secrets.size(); ++i)
    if (secrets[i].size() < 100) {
      EXPECT_EQ(KorTraceMask(secrets[i]), "********") << secrets[i];
    }
}

// Against a plain search over every position, on texts made of few letters so that the
// secrets share prefixes and suffixes in every way (the case a multi-pattern search gets
// wrong when its failure links are, or when it misses a short secret inside a near miss of a
// long one). Only these secrets use only these letters.
TEST_F(TraceMaskTest, MasksExactlyWhatAPlainSearchFinds) {
  const std::vector<std::string> secrets = {"xxyxzx",    "xyxzxx",   "zzzzzz",  "yxyxyxy",
                                            "xzxzxzxzy", "yyxyyxyy", "zxxyxzxy"};  // holds the first one inside
  for (const std::string& s : secrets) KorTraceAddSecret(s);
  std::mt19937 random(20240611);
  const char letters[] = "xyz";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 60, 'x');
    for (char& c : text) c = letters[random() % 3];
    std::vector<bool> covered(text.size(), false);
    for (const std::string& s : secrets)
      for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
        for (std::size_t i = at; i < at + s.size(); ++i) covered[i] = true;
    std::string want;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!covered[i])
        want.push_back(text[i]);
      else if (i == 0 || !covered[i - 1])
        want += KorTraceSecretMask;
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(KorTraceMask(text), want);
  }
}

// The session's credentials are known to the trace from the moment the session is, however it
// was given: in memory, from a file, or on the host's command line.
TEST_F(TraceMaskTest, ASessionRegistersItsTickets) {
  ASSERT_EQ(kt::SetSession(R"({"args": {"User": "alice", "Tk": "TK-in-memory&1"},
                               "loginTicketAuth": {"ticket": "LT-in-memory/2", "second": "S2nd-output"}})"),
            KOR_S_OK);
  const std::string dir = ::testing::TempDir() + "kor_trace_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/session.json";
  std::ofstream(file) << R"({"args": {"Tk": "TK-from-file=3"}, "loginTicketAuth": {"ticket": "LT-from-file 4"}})";
  ::chmod(file.c_str(), 0600);
  ASSERT_EQ(KorSessionLoadFile(file.c_str()), KOR_S_OK);
  std::filesystem::remove_all(dir);
  KorSessionSetHostArgs({"-User", "bob", "-Tk", "TK-host-line%5"});

  struct Case {
    std::string line, want;
  } const cases[] = {
      {"tk TK-in-memory&1", "tk ********"},
      {"lt LT-in-memory%2F2", "lt ********"},
      {"tk TK-from-file%3D3", "tk ********"},
      {R"({"lt":"LT-from-file 4"})", R"({"lt":"********"})"},
      {"tk=TK-host-line%255", "tk=********"},
      // Not credentials: the user and the second output stay readable.
      {"user alice bob S2nd-output", "user alice bob S2nd-output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Written(c.line), c.want);
  }
}

}  // namespace

namespace {

// The bound on known secrets forgets the ones not seen for longest: a secret registered again
// (the session's ticket each time the session is read) stays masked however many others come.
TEST(TraceSecretBound, ASecretSeenAgainOutlivesTheBound) {
  // Fill the bound of 256 with values of this test alone, so what went before does not count.
  for (int i = 0; i < 256; ++i) KorTraceAddSecret("flood-secret-" + std::to_string(i));
  const std::string kept = "kept-secret-value-in-use";
  KorTraceAddSecret(kept);
  for (int i = 0; i < 255; ++i) {
    KorTraceAddSecret("other-secret-" + std::to_string(i));
    KorTraceAddSecret(kept);  // seen again: still in use
  }
  KorTraceAddSecret("one-more-secret");  // past the bound: the one not seen for longest goes
  EXPECT_EQ(KorTraceMask(kept), KorTraceSecretMask);
  EXPECT_EQ(KorTraceMask("other-secret-0"), "other-secret-0");
}

}  // namespace
