// kpi-sim --replay: recorded origins rebased, and each path answered with its recorded sequence.
#include <cstdio>
#include <fstream>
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

}  // namespace
