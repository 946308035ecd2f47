// The file functions on local paths, file:// URLs and http:// URLs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "KorFOpen.h"
#include "KorHttpDiagnostics.h"
#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {

namespace kt = KorPlatformTesting;
namespace fs = std::filesystem;

// Reads the whole file through small reads, as a caller with a fixed buffer would (and
// gives up, rather than loop forever, if the end never comes).
KorHRESULT ReadAll(std::uint32_t handle, std::string& out) {
  out.clear();
  char chunk[1000];
  for (int reads = 0; reads < 10000; ++reads) {
    std::uint32_t read = 0;
    const KorHRESULT rc = KorFRead(handle, chunk, sizeof chunk, read);
    if (KorFailed(rc)) return rc;
    if (read == 0) return KOR_S_OK;
    out.append(chunk, read);
  }
  return KOR_E_FAIL;
}

class FileFunctionsTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) / ("kor_files_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // More than one read's worth, with a zero byte inside.
    content_.assign(70000, 'x');
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i % 251);
    Write("plain.bin", content_);
    Write("with space.bin", "spaced");
    server_.Script("/prefs.json", {Answer::Text(200, content_, "application/octet-stream")});
    server_.Script("/missing", {Answer::Text(404, "nope")});
    server_.Script("/broken", {Answer::Text(500, "broken")});
  }
  void TearDown() override {
    fs::remove_all(dir_);
    PlatformTest::TearDown();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::string content_;
  LoopbackServer server_;
};

TEST_F(FileFunctionsTest, EveryKindOfNameReadsTheWholeContent) {
  struct Case {
    std::string name;
    std::string want;
  } const cases[] = {
      {Path("plain.bin"), content_},
      {"file://" + Path("plain.bin"), content_},
      {"file://localhost" + Path("plain.bin"), content_},
      {"FILE://" + Path("with%20space.bin"), "spaced"},
      {server_.Url() + "/prefs.json", content_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t handle = 0;
    ASSERT_EQ(KorFOpen(KorUnicodeString(c.name.c_str()), "rb", handle), KOR_S_OK);
    EXPECT_NE(handle, 0u);
    std::uint32_t size = 0;
    EXPECT_EQ(KorFSize(handle, size), KOR_S_OK);
    EXPECT_EQ(size, c.want.size());
    std::string got;
    EXPECT_EQ(ReadAll(handle, got), KOR_S_OK);
    EXPECT_TRUE(got == c.want) << got.size() << " bytes read";
    EXPECT_EQ(KorFClose(handle), KOR_S_OK);
  }
  EXPECT_EQ(server_.RequestsTo("/prefs.json").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("/prefs.json")[0].method, "GET");
}

// A file fetched from a server is an exchange like any other for the host: its observer and
// its view of the thread's last exchange see it, failures with their cause.
TEST_F(FileFunctionsTest, FetchedFilesAreReportedToTheHost) {
  std::vector<std::string> started;
  std::vector<KorHttpExchangeReport> ended;
  std::vector<std::string> answers;
  KorHttpSetExchangeObserver({[&](const KorHttpExchangeReport& r) { started.push_back(r.url); },
                              [&](const KorHttpExchangeReport& r) {
                                ended.push_back(r);
                                answers.emplace_back(r.answer);
                              }});
  std::uint32_t handle = 0;
  ASSERT_EQ(KorFOpen(KorUnicodeString((server_.Url() + "/prefs.json").c_str()), "rb", handle), KOR_S_OK);
  EXPECT_EQ(KorFClose(handle), KOR_S_OK);
  EXPECT_LT(KorFOpen(KorUnicodeString((server_.Url() + "/missing").c_str()), "rb", handle), 0);
  const KorHttpExchangeReport last = KorHttpLastExchange();
  const ClosedPort closed;
  EXPECT_LT(KorFOpen(KorUnicodeString((closed.Url() + "/prefs.json").c_str()), "rb", handle), 0);
  const KorHttpExchangeReport refused = KorHttpLastExchange();
  KorHttpSetExchangeObserver({});

  ASSERT_EQ(started.size(), 3u);
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(started[0], server_.Url() + "/prefs.json");
  EXPECT_TRUE(ended[0].get);
  EXPECT_EQ(ended[0].status, 200);
  EXPECT_TRUE(answers[0] == content_);
  EXPECT_EQ(ended[1].status, 404);
  EXPECT_EQ(answers[1], "nope");
  EXPECT_EQ(last.url, server_.Url() + "/missing");
  EXPECT_EQ(last.status, 404);
  EXPECT_EQ(refused.code, KOR_E_TRANSPORT);
  EXPECT_EQ(refused.cause.rfind("connection refused: ", 0), 0u) << refused.cause;
}

TEST_F(FileFunctionsTest, OpenFailuresSayWhy) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);  // nothing listens there now
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";

  struct Case {
    std::string name;
    const char* mode;
    KorHRESULT want;
  } const cases[] = {
      {server_.Url() + "/missing", "r", KOR_E_NOTFOUND},
      {server_.Url() + "/broken", "r", KOR_E_NOTFOUND},
      {refused, "r", KOR_E_TRANSPORT},
      {Path("absent.bin"), "r", KOR_E_NOTFOUND},
      {"file://" + Path("absent.bin"), "r", KOR_E_NOTFOUND},
      {"file://otherhost" + Path("plain.bin"), "r", KOR_E_NOTFOUND},
      {dir_.string(), "r", KOR_E_NOTFOUND},
      {"", "r", KOR_E_INVALIDARG},
      {Path("plain.bin"), "w", KOR_E_INVALIDARG},
      {Path("plain.bin"), "r+", KOR_E_INVALIDARG},
      {Path("plain.bin"), "a", KOR_E_INVALIDARG},
      {Path("plain.bin"), nullptr, KOR_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " mode " + (c.mode ? c.mode : "null"));
    std::uint32_t handle = 12345;
    EXPECT_EQ(KorFOpen(KorUnicodeString(c.name.c_str()), c.mode, handle), c.want);
    EXPECT_EQ(handle, 12345u);
  }
}

TEST_F(FileFunctionsTest, HandlesAreDistinctAndEndWithClose) {
  std::uint32_t first = 0, second = 0;
  ASSERT_EQ(KorFOpen(KorUnicodeString(Path("plain.bin").c_str()), "r", first), KOR_S_OK);
  ASSERT_EQ(KorFOpen(KorUnicodeString(Path("with space.bin").c_str()), "r", second), KOR_S_OK);
  EXPECT_NE(first, second);

  // Each handle keeps its own position.
  char buffer[6] = {};
  std::uint32_t read = 0;
  EXPECT_EQ(KorFRead(second, buffer, 3, read), KOR_S_OK);
  EXPECT_EQ(std::string(buffer, read), "spa");
  EXPECT_EQ(KorFRead(first, buffer, 2, read), KOR_S_OK);
  EXPECT_EQ(std::string(buffer, read), content_.substr(0, 2));
  EXPECT_EQ(KorFRead(second, buffer, sizeof buffer, read), KOR_S_OK);
  EXPECT_EQ(std::string(buffer, read), "ced");

  EXPECT_EQ(KorFClose(first), KOR_S_OK);
  std::uint32_t size = 0;
  EXPECT_LT(KorFSize(first, size), 0);
  EXPECT_LT(KorFRead(first, buffer, 1, read), 0);
  EXPECT_LT(KorFClose(first), 0);
  EXPECT_LT(KorFClose(0), 0);
  EXPECT_EQ(KorFClose(second), KOR_S_OK);
}

TEST_F(FileFunctionsTest, InjectedFailuresHitOnce) {
  const KorUnicodeString name(Path("plain.bin").c_str());
  std::uint32_t handle = 0, size = 0, read = 0;
  char byte = 0;

  kt::FailNextFileOpen(KOR_E_ACCESSDENIED);
  EXPECT_EQ(KorFOpen(name, "r", handle), KOR_E_ACCESSDENIED);
  ASSERT_EQ(KorFOpen(name, "r", handle), KOR_S_OK);

  kt::FailNextFileSize(KOR_E_FAIL);
  EXPECT_EQ(KorFSize(handle, size), KOR_E_FAIL);
  EXPECT_EQ(KorFSize(handle, size), KOR_S_OK);
  EXPECT_EQ(size, content_.size());

  kt::FailNextFileRead(KOR_E_UNEXPECTED);
  EXPECT_EQ(KorFRead(handle, &byte, 1, read), KOR_E_UNEXPECTED);
  EXPECT_EQ(KorFRead(handle, &byte, 1, read), KOR_S_OK);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(byte, content_[0]);  // the failed read did not move the position
  EXPECT_EQ(KorFClose(handle), KOR_S_OK);
}

// Opens `name` on another thread and waits at most a few seconds. Should the open block (a
// FIFO waiting for a writer), a writer is opened on `fifo` to release it, so the test fails
// instead of hanging.
KorHRESULT OpenPromptly(const std::string& name, const std::string& fifo, std::uint32_t& handle, bool& prompt) {
  auto result = std::async(std::launch::async,
                           [&name, &handle] { return KorFOpen(KorUnicodeString(name.c_str()), "r", handle); });
  prompt = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!prompt) {
    // (The writer goes at once: the reader's open still returns, and its read then ends.)
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    result.wait();
  }
  return result.get();
}

// Only a regular file is read, and only up to the bound: anything else is refused at once,
// without being read (a FIFO would block for ever, a device never ends, a huge file would be
// held in memory whole before its size was looked at).
TEST_F(FileFunctionsTest, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = Path("sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Sparse: no disk is used, yet the size is over the bound.
  const auto sparse = [this](const std::string& name, off_t size) {
    const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return Path(name);
  };
  constexpr off_t kBound = off_t{256} << 20;
  const std::string overBound = sparse("over.bin", kBound + 1);
  const std::string huge = sparse("huge.bin", off_t{5} << 30);  // beyond 32 bits too
  fs::create_symlink(Path("plain.bin"), Path("link.bin"));
  fs::create_symlink(fifo, Path("link-to-pipe"));

  struct Case {
    std::string name;
    KorHRESULT want;
    const std::string* content;  // for the ones read
  } const cases[] = {
      {fifo, KOR_E_NOTFOUND, nullptr},
      {"file://" + fifo, KOR_E_NOTFOUND, nullptr},
      {Path("link-to-pipe"), KOR_E_NOTFOUND, nullptr},
      {dir_.string(), KOR_E_NOTFOUND, nullptr},
      {"/dev/zero", KOR_E_NOTFOUND, nullptr},
      {"/dev/null", KOR_E_NOTFOUND, nullptr},
      {socketPath, KOR_E_NOTFOUND, nullptr},
      {overBound, KOR_E_INVALIDDATA, nullptr},
      {huge, KOR_E_INVALIDDATA, nullptr},
      {Path("link.bin"), KOR_S_OK, &content_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t handle = 12345;
    bool prompt = false;
    const KorHRESULT rc = OpenPromptly(c.name, fifo, handle, prompt);
    EXPECT_TRUE(prompt) << "the open blocked";
    EXPECT_EQ(rc, c.want);
    if (!c.content) {
      EXPECT_EQ(handle, 12345u);
      continue;
    }
    std::uint32_t size = 0;
    EXPECT_EQ(KorFSize(handle, size), KOR_S_OK);
    EXPECT_EQ(size, c.content->size());
    std::string got;
    EXPECT_EQ(ReadAll(handle, got), KOR_S_OK);
    EXPECT_TRUE(got == *c.content);
    EXPECT_EQ(KorFClose(handle), KOR_S_OK);
  }
  ::close(sock);
}

}  // namespace
