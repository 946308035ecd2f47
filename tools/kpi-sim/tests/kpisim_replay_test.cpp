// kpi-sim --replay: recorded origins rebased, and each path answered with its recorded sequence.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "Fixtures.h"
#include "Recording.h"
#include "Session.h"
#include "Simulator.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;
using namespace std::chrono_literals;

TEST(Replay, RebasesEveryRecordedOriginOnceAndOnlyWholeOrigins) {
  Recording r;
  r.origins = {"http://127.0.0.1:40001", "http://127.0.0.1:4000", "https://plm.example.com"};
  const std::string base = "http://127.0.0.1:40005";
  struct Case {
    const char* label;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "{\"url\":\"http://127.0.0.1:40001/quenda\"}", "{\"url\":\"http://127.0.0.1:40005/quenda\"}"},
      // The new address begins with a shorter recorded origin: it must not be replaced again.
      {"shorter origin inside the new address", "http://127.0.0.1:4000/x http://127.0.0.1:40001/y",
       "http://127.0.0.1:40005/x http://127.0.0.1:40005/y"},
      {"escaped slashes", "{\"serverName\":\"https:\\/\\/plm.example.com\"}",
       "{\"serverName\":\"http:\\/\\/127.0.0.1:40005\"}"},
      {"nothing recorded", "http://other.example.com/a", "http://other.example.com/a"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(r.Rebased(c.in, base), c.out);
  }
}

TEST(Replay, AnswersEachPathWithItsRecordedSequence) {
  TempDir dir;
  std::ofstream(dir.path() / "session.json") << "{\"args\":{\"Url\":\"http://127.0.0.1:1/quenda\"}}";
  auto exchange = [&](int n, const char* method, const std::string& path, int status, const std::string& answer) {
    json::object o{{"method", method}, {"url", "http://127.0.0.1:1" + path},
                   {"status", status}, {"code", 0},
                   {"answer", answer}, {"responseHeaders", "Content-Type: application/json\r\n"}};
    char name[16];
    std::snprintf(name, sizeof name, "%06d.json", n);
    std::ofstream(dir.path() / name) << json::serialize(o);
  };
  exchange(1, "POST", "/idx?x=1", 200, "{\"status\":\"queued\"}");
  exchange(2, "GET", "/a", 404, "{\"error\":\"gone\"}");
  exchange(3, "POST", "/idx", 200, "{\"status\":\"done\",\"at\":\"http://127.0.0.1:1/r\"}");
  const Recording recording = Recording::Load(dir.path().string());
  Options options;
  options.recording = &recording;
  Simulator sim(options, Fixtures::Load(kDataDir), Tickets::Random());
  sim.Start();
  httplib::Client client("127.0.0.1", sim.Port());
  struct Step {
    const char* method;
    const char* path;
    int status;
    std::string body;
  };
  const Step steps[] = {
      {"POST", "/idx?iteration=1", 200, "{\"status\":\"queued\"}"},
      {"POST", "/idx?iteration=3", 200, "{\"status\":\"done\",\"at\":\"" + sim.BaseUrl() + "/r\"}"},
      {"POST", "/idx", 200, "{\"status\":\"done\",\"at\":\"" + sim.BaseUrl() + "/r\"}"},  // the last repeats
      {"GET", "/a", 404, "{\"error\":\"gone\"}"},
      {"GET", "/idx", 404, ""},  // recorded for POST only
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.method) + " " + step.path);
    const auto r =
        std::string(step.method) == "GET" ? client.Get(step.path) : client.Post(step.path, "a=1", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, step.status);
    if (!step.body.empty()) {
      EXPECT_EQ(r->body, step.body);
    }
  }
  EXPECT_EQ(sim.Session(), "{\"args\":{\"Url\":\"" + sim.BaseUrl() + "/quenda\"}}");
  sim.Stop();
}

// A recording kordq could have written: a session and three records, numbered from 1.
void WriteRecording(const fs::path& dir) {
  std::ofstream(dir / "session.json") << "{\"args\":{\"Url\":\"http://127.0.0.1:1/quenda\"}}";
  for (int n = 1; n <= 3; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.json", n);
    std::ofstream(dir / name) << json::serialize(json::object{
        {"method", "GET"}, {"url", "http://127.0.0.1:1/r" + std::to_string(n)}, {"status", 200}, {"answer", "{}"}});
  }
}

// The message of the FixtureError that loading `dir` throws, or "" when it loads.
std::string LoadError(const fs::path& dir) {
  try {
    Recording::Load(dir.string());
  } catch (const FixtureError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not a FixtureError: ") + e.what();
  }
  return "";
}

// Whatever a directory holds, only the files kordq wrote there are read: no link is followed,
// nothing that is not a regular file is opened for reading (a FIFO would block the load), no file
// is read without bound, and a recording with a gap is refused. Each refusal is one line naming
// the entry. The load runs on a thread with a time bound, so that a blocking load fails the test
// instead of hanging it.
TEST(Replay, LoadsOnlyTheRegularFilesOfTheRecordingAndRefusesAnythingElse) {
  TempDir outside;
  const fs::path foreign = outside.path() / "answer.json";
  std::ofstream(foreign) << json::serialize(json::object{{"method", "GET"}, {"url", "http://x/secret"}});
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;  // done to a complete recording
    std::string entry;                           // the entry the line names, "" when the load passes
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a complete recording", [](const fs::path&) {}, "", ""},
      {"a FIFO as a record",
       [](const fs::path& d) {
         fs::remove(d / "000002.json");
         ASSERT_EQ(::mkfifo((d / "000002.json").c_str(), 0600), 0);
       },
       "000002.json", "is a FIFO"},
      {"a link to /dev/zero",
       [](const fs::path& d) {
         fs::remove(d / "000002.json");
         fs::create_symlink("/dev/zero", d / "000002.json");
       },
       "000002.json", "is a symbolic link"},
      {"a link to a file outside",
       [&foreign](const fs::path& d) {
         fs::remove(d / "000003.json");
         fs::create_symlink(foreign, d / "000003.json");
       },
       "000003.json", "is a symbolic link"},
      {"a link as the session",
       [&foreign](const fs::path& d) {
         fs::remove(d / "session.json");
         fs::create_symlink(foreign, d / "session.json");
       },
       "session.json", "is a symbolic link"},
      {"a directory as a record",
       [](const fs::path& d) {
         fs::remove(d / "000001.json");
         fs::create_directory(d / "000001.json");
       },
       "000001.json", "is a directory"},
      {"a gap in the numbering", [](const fs::path& d) { fs::remove(d / "000002.json"); }, "000002.json", "is missing"},
      {"numbering that does not start at 1", [](const fs::path& d) { fs::remove(d / "000001.json"); }, "000001.json",
       "is missing"},
      {"a JSON file that is no record", [](const fs::path& d) { std::ofstream(d / "extra.json") << "{}"; },
       "extra.json", "is no record"},
      // Sparse: larger than the bound without taking the space.
      {"a record past the size bound",
       [](const fs::path& d) { fs::resize_file(d / "000001.json", (std::uintmax_t{1} << 30) + 1); }, "000001.json",
       "is larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteRecording(dir.path());
    c.spoil(dir.path());
    auto load = std::async(std::launch::async, [&dir] { return LoadError(dir.path()); });
    if (load.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the load blocked";
      // A writer that comes and goes ends a read stuck on a FIFO, so that the test can end.
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (!fs::is_fifo(entry.symlink_status())) continue;
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      load.wait();
      continue;
    }
    const std::string error = load.get();
    if (c.entry.empty()) {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_EQ(error.rfind((dir.path() / c.entry).string() + " " + c.why, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// What belongs to another user is not read, whether the directory or a file in it; the
// directory itself reached through a link is refused too. Changing an owner needs root; without
// it, root's own directory stands for another user's, and the files owned by another are skipped.
TEST(Replay, RefusesWhatAnotherUserOwnsAndADirectoryReachedThroughALink) {
  TempDir base;
  const fs::path real = base.path() / "real";
  fs::create_directory(real);
  WriteRecording(real);
  fs::create_symlink(real, base.path() / "link");
  const std::string error = LoadError(base.path() / "link");
  EXPECT_EQ(error.rfind((base.path() / "link").string() + " is not a directory (or is a symbolic link)", 0), 0u)
      << error;
  EXPECT_EQ(LoadError(real), "");

  if (::geteuid() != 0) {
    // Nothing can be given away without root: a directory of root's stands for another user's.
    const std::string refused = LoadError("/");
    EXPECT_EQ(refused.rfind("/ belongs to another user (uid 0)", 0), 0u) << refused;
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const uid_t other = 65534;
  struct Case {
    const char* name;
    std::string owned;  // "" for the directory
  };
  const Case cases[] = {{"the directory", ""}, {"a record", "000002.json"}, {"the session", "session.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteRecording(dir.path());
    const fs::path owned = c.owned.empty() ? dir.path() : dir.path() / c.owned;
    ASSERT_EQ(::chown(owned.c_str(), other, static_cast<gid_t>(-1)), 0);
    const std::string refused = LoadError(dir.path());
    EXPECT_EQ(refused.rfind(owned.string() + " belongs to another user (uid 65534)", 0), 0u) << refused;
  }
}

}  // namespace
