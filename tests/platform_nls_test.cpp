// Message catalogues that are not plain files: a catalogue name that stands for a FIFO or
// something far too large gives the readable fallback at once, and a real catalogue put in
// its place later is still found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "KorGetNlsString.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

class NlsFiles : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dir_ = fs::path(testing::TempDir()) / ("kor_nls_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(setenv("KOR_NLS_PATH", dir_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("KOR_NLS_PATH");
    fs::remove_all(dir_);
    PlatformTest::TearDown();
  }
  std::string Catalogue(const std::string& name) const { return (dir_ / (name + ".CATNls")).string(); }

  fs::path dir_;
};

TEST_F(NlsFiles, ACatalogueThatIsNoPlainFileGivesTheFallbackAtOnce) {
  ASSERT_EQ(::mkfifo(Catalogue("Piped").c_str(), 0600), 0);
  const int fd = ::open(Catalogue("Huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (off_t{16} << 20) + 1), 0);  // sparse: no disk used
  ::close(fd);
  fs::create_directory(Catalogue("Directory"));

  for (const char* name : {"Piped", "Huge", "Directory"}) {
    SCOPED_TRACE(name);
    // A hang guard, not a timing check: roomy enough for a loaded machine.
    auto text = std::async(std::launch::async, [name] { return KorGetNlsString(name, "CallFailed"); });
    const bool prompt = text.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!prompt) {
      // Release a reader that waits on the FIFO, so that the test fails instead of hanging.
      // (The writer goes at once: the reader's open still returns, and its read then ends.)
      const int writer = ::open(Catalogue("Piped").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      text.wait();
    }
    EXPECT_TRUE(prompt) << "the read blocked";
    EXPECT_EQ(text.get().Utf8(), std::string(name) + ".CallFailed");
  }

  // Refusals are not remembered: the catalogue installed in its place is read.
  fs::remove(Catalogue("Piped"));
  std::ofstream(Catalogue("Piped")) << "CallFailed = \"The call failed.\";\n";
  EXPECT_EQ(KorGetNlsString("Piped", "CallFailed").Utf8(), "The call failed.");
}

}  // namespace
