// End to end: kordq run as a process against kpi-sim, for both layouts.
//
// Every test starts its own simulator on an ephemeral loopback port, with its session written
// to a private temporary file (mode 0600), and runs kordq with posix_spawn, capturing standard
// output, standard error and the exit status. Each run is bounded in time: a process that
// overstays is killed, with its process group, by its id. The tests skip when the binaries
// are not built (KORDQ_BIN_DIR names their directory).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KorOmxJsonFormat.h"
#include "KorUnicodeString.h"
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTimeout = std::chrono::seconds(120);
constexpr auto kDemoTimeout = std::chrono::seconds(240);
constexpr const char* kMask = "********";

// --- processes -----------------------------------------------------------------------------

struct Result {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
  bool timedOut = false;
};

struct Command {
  std::vector<std::string> argv;
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  std::string cwd;
  std::chrono::seconds timeout = kRunTimeout;
};

std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // The tests decide the session and the trace themselves.
    if (name == "KOR_SESSION" || name == "KorDQTrace" || changes.count(name)) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

Result RunCommand(const Command& command) {
  Result result;
  TestProcess process;
  // A group of its own, so that a timed-out kordq is killed with the simulator it started.
  if (!process.Start({command.argv, Environment(command.env), command.cwd, true, TestProcess::Stream::Pipe},
                     result.err)) {
    return result;
  }
  if (!process.ReadToEnd(command.timeout)) {
    result.timedOut = true;
    process.Kill(SIGKILL);
  }
  result.status = process.Wait(std::chrono::seconds(30)).value_or(-1);
  result.out = std::move(process.out);
  result.err += process.err;
  return result;
}

// One kpi-sim process, stopped by its id with SIGTERM.
class Simulator {
 public:
  Simulator() = default;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() { Stop(); }

  bool Start(const std::string& program, const std::string& layout, const std::string& sessionFile,
             const std::vector<std::string>& extra, std::string& error) {
    std::vector<std::string> args = {program, "--port", "0", "--session-out", sessionFile};
    // Complete at the first poll unless the test asks for more.
    if (std::find(extra.begin(), extra.end(), "--incomplete") == extra.end())
      args.insert(args.end(), {"--incomplete", "0"});
    if (!layout.empty()) args.insert(args.end(), {"--layout", layout});
    args.insert(args.end(), extra.begin(), extra.end());
    TestProcess::Options options;
    options.argv = args;
    options.err = TestProcess::Stream::Inherited;
    if (!process_.Start(options, error)) return false;
    process_.ReadUntil([this] { return process_.out.find('\n') != std::string::npos; }, std::chrono::seconds(30));
    process_.CloseOutput();
    const std::string& banner = process_.out;
    const std::string prefix = "kpi-sim listening on ";
    if (banner.rfind(prefix, 0) != 0 || banner.find('\n') == std::string::npos) {
      error = "kpi-sim did not announce itself: '" + banner + "'";
      return false;
    }
    base_ = banner.substr(prefix.size(), banner.find('\n') - prefix.size());
    return true;
  }

  void Stop() { process_.Stop(std::chrono::seconds(10)); }

  const std::string& Base() const { return base_; }                            // http://127.0.0.1:PORT
  std::string HostPort() const { return base_.substr(base_.find("//") + 2); }  // 127.0.0.1:PORT

 private:
  TestProcess process_;
  std::string base_;
};

// --- helpers -------------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

json::value ParseJson(const std::string& text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) ADD_FAILURE() << "not JSON: " << text;
  return v;
}

std::string Str(const json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : std::string("<not a string>");
}

double Num(const json::value& v) {
  return v.is_double() ? v.get_double() : v.is_int64() ? double(v.get_int64()) : -1e300;
}

void WriteFile(const fs::path& path, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

std::string Describe(const Result& r) {
  return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout\n" + r.out +
         "--- stderr\n" + r.err;
}

// --- fixtures ------------------------------------------------------------------------------

class KordqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KORDQ_BIN_DIR");
    if (!dir) GTEST_SKIP() << "KORDQ_BIN_DIR is not set";
    kordq_ = std::string(dir) + "/kordq";
    kpiSim_ = std::string(dir) + "/kpi-sim";
    if (::access(kordq_.c_str(), X_OK) != 0 || ::access(kpiSim_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kordq or kpi-sim is not built in " << dir;
    }
    std::string pattern = (fs::temp_directory_path() / "kordq-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
  }

  void TearDown() override {
    simulators_.clear();
    if (!temp_.empty()) {
      std::error_code ec;
      fs::remove_all(temp_, ec);
      EXPECT_FALSE(ec) << "cannot remove " << temp_ << ": " << ec.message();
    }
  }

  // Starts a simulator whose session lands in a file of its own; returns its index.
  Simulator& StartSimulator(const std::string& layout, const std::vector<std::string>& extra = {}) {
    sessionFile_ = temp_ / ("session-" + std::to_string(simulators_.size()) + ".json");
    simulators_.push_back(std::make_unique<Simulator>());
    std::string error;
    if (!simulators_.back()->Start(kpiSim_, layout, sessionFile_.string(), extra, error)) ADD_FAILURE() << error;
    const json::value session = ParseJson(ReadSession());
    if (session.is_object()) {
      tickets_ = {Str(session.at_pointer("/args/Tk")), Str(session.at_pointer("/loginTicketAuth/ticket"))};
    }
    return *simulators_.back();
  }

  std::string ReadSession() const {
    std::ifstream in(sessionFile_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // kordq with the session of the last simulator started.
  Result Kordq(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), {kordq_, "--session", sessionFile_.string()});
    return RunCommand({args, env, {}, kRunTimeout});
  }

  // kordq exactly as given (no --session added).
  Result KordqRaw(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
                  std::chrono::seconds timeout = kRunTimeout, std::string cwd = {}) {
    args.insert(args.begin(), kordq_);
    return RunCommand({args, env, cwd, timeout});
  }

  void ExpectNoTicket(const Result& r) const {
    ASSERT_EQ(tickets_.size(), 2u);
    for (const std::string& ticket : tickets_) {
      ASSERT_GE(ticket.size(), 16u) << "the session should hold real tickets";
      EXPECT_EQ(r.out.find(ticket), std::string::npos) << "ticket on stdout:\n" << r.out;
      EXPECT_EQ(r.err.find(ticket), std::string::npos) << "ticket on stderr:\n" << r.err;
    }
  }

  std::string kordq_, kpiSim_;
  fs::path temp_, sessionFile_;
  std::vector<std::string> tickets_;
  std::vector<std::unique_ptr<Simulator>> simulators_;
};

struct LayoutExpectation {
  const char* tenant;
  const char* deployment;
  const char* serverPath;  // below the simulator's base URL
  const char* kpiIndexPath;
};

class KordqLayoutTest : public KordqTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    KordqTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sim_ = &StartSimulator(GetParam());
  }

  LayoutExpectation Expected() const {
    if (GetParam() == "cloud") return {"Acme", "cloud", "/Ardentis", "/ZandorController/Core/KPIClientWebService"};
    return {"OnPremise", "on premises", "/quenda", "/morvakpi/Index"};
  }

  Simulator* sim_ = nullptr;
};

// --- each command's answer, for both layouts -----------------------------------------------

TEST_P(KordqLayoutTest, DiscoverShowsWhereTheServicesAreWithTheTicketMasked) {
  const LayoutExpectation expected = Expected();
  const Result asJson = Kordq({"--json", "discover"});
  ASSERT_EQ(asJson.status, 0) << Describe(asJson);
  const json::value v = ParseJson(asJson.out);
  EXPECT_EQ(v.at("code").as_int64(), 0);
  EXPECT_TRUE(v.at("errors").as_array().empty());
  const json::value& a = v.at("answer");
  EXPECT_EQ(Str(a.at("tenant")), expected.tenant);
  EXPECT_EQ(Str(a.at("deployment")), expected.deployment);
  EXPECT_EQ(Str(a.at("serverUrl")), sim_->Base() + expected.serverPath);
  EXPECT_EQ(Str(a.at("kpiIndexUrl")), sim_->Base() + expected.kpiIndexPath);
  EXPECT_EQ(Str(a.at("forwardedHost")), sim_->HostPort());
  EXPECT_EQ(Str(a.at("user")), "jdoe");
  EXPECT_EQ(Str(a.at("ticket")), kMask);

  const Result forPeople = Kordq({"discover"});
  ASSERT_EQ(forPeople.status, 0) << Describe(forPeople);
  EXPECT_NE(forPeople.out.find(std::string("KPI index URL     ") + sim_->Base() + expected.kpiIndexPath + "\n"),
            std::string::npos)
      << forPeople.out;
  EXPECT_NE(forPeople.out.find(std::string("deployment        ") + expected.deployment + "\n"), std::string::npos);
  EXPECT_NE(forPeople.out.find(std::string("start-up ticket   ") + kMask), std::string::npos);
  EXPECT_EQ(forPeople.err, "");
  ExpectNoTicket(forPeople);
}

TEST_P(KordqLayoutTest, MetricsEncodesEveryValueAndAppliesTheComparison) {
  // Unencoded, "&" would end the field, "+" would read as a blank and "%" would be decoded.
  const Result r = Kordq({"--json", "metrics", "--domain", "Cars & Trucks", "--ids", "id 1,id&2,x+y,50%", "--metrics",
                          "GWP,Mass", "--compare", "LE", "--compare-to", "15", "--tolerance", "0.5"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json::value v = ParseJson(r.out);
  EXPECT_EQ(v.at("code").as_int64(), 1);
  EXPECT_EQ(Str(v.at("callError")), "NoCallError");
  const json::value& a = v.at("answer");
  EXPECT_EQ(Str(a.at("status")), "done");
  EXPECT_EQ(Str(a.at("domain")), "Cars & Trucks");
  EXPECT_EQ(Str(a.at("compare")), "le");
  EXPECT_EQ(Num(a.at("compareto")), 15.0);
  EXPECT_EQ(Num(a.at("tolerance")), 0.5);
  std::vector<std::string> ids;
  for (const json::value& row : a.at("results").as_array()) {
    const std::string id = Str(row.at("physicalid"));
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    // The simulator applies the comparison; kordq hands its answer over untouched.
    if (row.at("value").is_number()) {
      EXPECT_EQ(row.at("pass").as_bool(), Num(row.at("value")) <= 15.5) << id;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"id 1", "id&2", "x+y", "50%"}));
}

TEST_P(KordqLayoutTest, MissingReturnsTheMissingDataOfTheObjects) {
  const Result r =
      Kordq({"--json", "missing", "--domain", "Cars", "--ids", "a,b,c,d,e,f", "--metrics", "GWP,Mass,WaterUse"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json::value v = ParseJson(r.out);
  EXPECT_EQ(v.at("code").as_int64(), 1);
  EXPECT_EQ(Str(v.at("callError")), "NoCallError");
  const json::value& a = v.at("answer");
  EXPECT_EQ(Str(a.at("processorName")), "GetOskaMissing");
  std::int64_t listed = 0;
  for (const json::value& entry : a.at("missing").as_array()) {
    const std::string id = Str(entry.at("physicalid"));
    EXPECT_TRUE(id.size() == 1 && id[0] >= 'a' && id[0] <= 'f') << id;
    listed += static_cast<std::int64_t>(entry.at("metrics").as_array().size());
  }
  EXPECT_EQ(a.at("count").as_int64(), listed);

  // Without --json: the same answer, pretty-printed.
  const Result forPeople =
      Kordq({"missing", "--domain", "Cars", "--ids", "a,b,c,d,e,f", "--metrics", "GWP,Mass,WaterUse"});
  ASSERT_EQ(forPeople.status, 0) << Describe(forPeople);
  EXPECT_EQ(forPeople.out.rfind("{\n  \"status\": \"done\",\n", 0), 0u) << forPeople.out;
}

TEST_P(KordqLayoutTest, AnErrorEntryInTheAnswerFailsTheCommandWithOneLine) {
  const Result r = Kordq({"metrics", "--domain", "Cars", "--ids", "a", "--metrics", "GWP,NoSuchMetric"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(Lines(r.err),
            (std::vector<std::string>{"kordq: the service reported an error: Unknown metric NoSuchMetric"}));
  EXPECT_NE(r.out.find("\"status\": \"done\""), std::string::npos) << "the answer is still shown";
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // "@BASE@" stands for the simulator's base URL
  int status;
  std::optional<std::string> out;  // the whole standard output, when given
  std::vector<std::string> outHas, outLacks;
  int errLines;
};

TEST_P(KordqLayoutTest, CockpitFormulasMetricKeyAndCallAnswer) {
  const std::vector<OutputCase> cases = {
      {"cockpit", {"cockpit", "Climate"}, 0, "GWP\nGWP100\nClimateChangeTotal\n", {}, {}, 0},
      {"cockpit without metrics", {"cockpit", "Drafts"}, 0, "", {}, {}, 1},
      {"cockpit the server does not know", {"cockpit", "climate"}, 1, "", {}, {}, 1},
      {"formulas", {"formulas"}, 0, {}, {"\"CarbonIntensity\"", "\"CarbonBudget\""}, {}, 0},
      {"formulas with a query", {"formulas", "name=energy"}, 0, {}, {"\"EnergyIntensity\""}, {"CarbonIntensity"}, 0},
      // One key a line, as cockpit lists its metrics.
      {"metric key shared by three",
       {"metric-key", "Global warming"},
       0,
       "GWP100\nGWP\nClimateChangeTotal\n",
       {},
       {},
       0},
      {"metric key of one", {"metric-key", "Water use"}, 0, "WaterUse\n", {}, {}, 0},
      {"metric key in another case", {"metric-key", "global warming"}, 1, "", {}, {}, 1},
      {"call",
       {"call", "@BASE@/quenda/resources/Ardentis/security/getAuthorizedContext"},
       0,
       {},
       {"\"cockpits\": [", "\"name\": \"Resources\""},
       {},
       0},
      // One line for the failed request, one for the error the service reported.
      {"call of an unknown resource", {"call", "@BASE@/quenda/nope"}, 1, {}, {"No such resource /quenda/nope"}, {}, 2},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a.rfind("@BASE@", 0) == 0) a = sim_->Base() + a.substr(6);
    const Result r = Kordq(args);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    if (c.out) {
      EXPECT_EQ(r.out, *c.out);
    }
    for (const std::string& s : c.outHas) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (const std::string& s : c.outLacks) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(Lines(r.err).size(), static_cast<std::size_t>(c.errLines)) << r.err;
  }
}

TEST_P(KordqLayoutTest, ErrorMessageListsTheErrorsOfASavedAnswerWithTheirDictionaryText) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"errors array",
       R"({"errors":[{"type":"Error","message":"UnknownMetric"},{"type":"Warning","message":"ignored"},)"
       R"({"type":"error","message":"Refused","code":"NotAuthorized"},{"type":"ERROR","message":"Not in the dictionary"}]})",
       0,
       "UnknownMetric: The metric is not known to the KPI service.\n"
       "Refused: You are not allowed to read these KPIs in the current security context.\n"
       "Not in the dictionary\n"},
      {"error object", R"({"error":{"type":"Error","message":"Plain failure"}})", 0, "Plain failure\n"},
      {"no errors", R"({"status":"done"})", 1, ""},
      {"only warnings", R"({"errors":[{"type":"Warning","message":"ignored"}]})", 1, ""},
      {"not JSON", "status: done", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = temp_ / "answer.json";
    WriteFile(file, c.answer);
    const Result r = Kordq({"error-message", file.string()});
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Lines(r.err).size(), c.status == 0 ? 0u : 1u) << r.err;
  }
  const Result json = Kordq({"--json", "error-message", (temp_ / "answer.json").string()});
  EXPECT_EQ(json.status, 1);
  EXPECT_LT(ParseJson(json.out).at("code").as_int64(), 0);
}

// The recurrent-call client waits 5 s after every iteration: this is one of the few slow runs.
TEST_P(KordqLayoutTest, RunPostsEncodedFieldsThroughTheRecurrentClientAndShowsProgress) {
  const Result r = Kordq(
      {"--verbose", "--trace", "--json", "run", "EchoFields", "note=a b&c=d", "share=100%", "plus=1+1", "empty="});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json::value v = ParseJson(r.out);
  EXPECT_EQ(v.at("code").as_int64(), 1);
  EXPECT_FALSE(v.as_object().contains("callError"));
  const json::value& a = v.at("answer");
  EXPECT_EQ(Str(a.at("status")), "done");
  EXPECT_EQ(Str(a.at("processorName")), "EchoFields");
  const json::value& echo = a.at("answer");
  EXPECT_EQ(Str(echo.at("note")), "a b&c=d");
  EXPECT_EQ(Str(echo.at("share")), "100%");
  EXPECT_EQ(Str(echo.at("plus")), "1+1");
  EXPECT_EQ(Str(echo.at("empty")), "");

  // Without a terminal, --verbose gives one progress line per iteration: 1, then 3.
  std::vector<std::string> progress;
  for (const std::string& line : Lines(r.err))
    if (line.rfind("kordq: run EchoFields: iteration ", 0) == 0) progress.push_back(line);
  ASSERT_EQ(progress.size(), 2u) << r.err;
  EXPECT_NE(progress[0].find("iteration 1, "), std::string::npos) << progress[0];
  EXPECT_NE(progress[1].find("iteration 3, "), std::string::npos) << progress[1];
  EXPECT_NE(progress[1].find(" s elapsed"), std::string::npos) << progress[1];
  EXPECT_NE(r.err.find("[D] "), std::string::npos) << "the trace was on";
  ExpectNoTicket(r);
}

// --- no ticket, whatever the flags -----------------------------------------------------------

TEST_P(KordqLayoutTest, NoTicketInAnyOutputWithTrace) {
  const fs::path answer = temp_ / "saved.json";
  WriteFile(answer, R"({"errors":[{"type":"Error","message":"UnknownMetric"}]})");
  const std::vector<std::vector<std::string>> commands = {
      {"discover"},
      {"metrics", "--domain", "Cars", "--ids", "a,b", "--metrics", "GWP"},
      {"missing", "--domain", "Cars", "--ids", "a,b", "--metrics", "GWP"},
      {"cockpit", "Climate"},
      {"formulas"},
      {"metric-key", "Mass"},
      {"error-message", answer.string()},
      {"call", sim_->Base() + "/keyhall/login?action=get_auth_params"},
      {"call", sim_->Base() + "/morvakpi/Index", "--post", "a=1", "--header",
       "Content-Type:application/x-www-form-urlencoded"},
  };
  for (const auto& command : commands) {
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"--trace", "--verbose", "-v"};
      if (json) args.push_back("--json");
      args.insert(args.end(), command.begin(), command.end());
      SCOPED_TRACE(command[0] + (json ? " --json" : ""));
      const Result r = Kordq(args);
      EXPECT_FALSE(r.timedOut);
      EXPECT_NE(r.err.find("[D] "), std::string::npos) << "the trace was on";
      EXPECT_NE(r.err.find("\n< HTTP/1.1 "), std::string::npos) << "the wire trace was on";
      ExpectNoTicket(r);
    }
  }
  // The login service hands out a ticket the session does not know: masked by its name.
  const Result login = Kordq({"--json", "call", sim_->Base() + "/keyhall/login?action=get_auth_params"});
  ASSERT_EQ(login.status, 0) << Describe(login);
  EXPECT_EQ(Str(ParseJson(login.out).at("answer").at("lt")), kMask);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KordqLayoutTest, ::testing::Values("onpremise", "cloud"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// --- raised errors and faults of the simulator ---------------------------------------------

class KordqFaultTest : public KordqTest {};

// The message of a raised error reaches stderr as "error: MESSAGE" and the JSON "errors".
void ExpectRaisedOnce(const Result& human, const Result& json) {
  std::vector<std::string> raised;
  for (const std::string& line : Lines(human.err))
    if (line.rfind("error: ", 0) == 0) raised.push_back(line.substr(7));
  ASSERT_EQ(raised.size(), 1u) << human.err;
  EXPECT_FALSE(raised[0].empty());
  const json::value v = ParseJson(json.out);
  ASSERT_TRUE(v.is_object()) << json.out;
  ASSERT_EQ(v.at("errors").as_array().size(), 1u) << json.out;
  EXPECT_EQ(Str(v.at("errors").as_array()[0]), raised[0]);
}

TEST_F(KordqFaultTest, AControllerThatCannotBeFoundRaisesAnError) {
  StartSimulator("onpremise");
  // Without "Url" an on-premise client has nowhere to look for the controller.
  json::value session = ParseJson(ReadSession());
  session.at("args").as_object().erase("Url");
  WriteFile(sessionFile_, json::serialize(session));

  const Result human = Kordq({"discover"});
  const Result asJson = Kordq({"--json", "discover"});
  EXPECT_EQ(human.status, 1) << Describe(human);
  EXPECT_EQ(asJson.status, 1) << Describe(asJson);
  ExpectRaisedOnce(human, asJson);
  EXPECT_EQ(Str(ParseJson(asJson.out).at("answer").at("kpiIndexUrl")), "");
}

TEST_F(KordqFaultTest, ProcessorCallFaultsGiveCodeZeroAndRaiseCallFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> simulatorArgs;
    std::vector<std::string> command;
    std::string serviceLine;  // the error the simulator's answer names, if any
  };
  const std::vector<Case> cases = {
      {"status 500 in the first exchange",
       {"--fail-iteration", "1"},
       {"metrics", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"},
       "kordq: the service reported an error: Simulated failure in iteration 1"},
      {"connection dropped",
       {"--drop", "/morvakpi"},
       {"missing", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSimulator("onpremise", c.simulatorArgs);
    const Result human = Kordq(c.command);
    std::vector<std::string> jsonCommand = c.command;
    jsonCommand.insert(jsonCommand.begin(), "--json");
    const Result asJson = Kordq(jsonCommand);
    EXPECT_EQ(human.status, 1) << Describe(human);
    EXPECT_EQ(asJson.status, 1) << Describe(asJson);
    ExpectRaisedOnce(human, asJson);
    const json::value v = ParseJson(asJson.out);
    EXPECT_EQ(v.at("code").as_int64(), 0) << "a failed exchange";
    EXPECT_EQ(Str(v.at("callError")), "NoCallError");
    const std::vector<std::string> lines = Lines(human.err);
    if (!c.serviceLine.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.serviceLine), lines.end()) << human.err;
    }
  }
}

// A usage error quotes the command line; a password in a URL there is masked like anywhere else.
TEST_F(KordqFaultTest, AUsageErrorMasksAPasswordItQuotes) {
  const Result r = KordqRaw({"--json", "call", "http://h.example/x", "http://alice:s3cretpw@h.example/x"});
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_EQ(r.err.find("s3cretpw"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("s3cretpw"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("http://********@h.example/x"), std::string::npos) << r.err;
}

// A service that reads the request and closes the connection: the advice says it was reached
// (not "check the URL"), and for a POST that it may have acted on the request already.
TEST_F(KordqFaultTest, AConnectionClosedWithoutAnAnswerIsAdvisedAsSuch) {
  const Simulator& sim = StartSimulator("cloud", {"--drop", "/ZandorController"});
  const std::string url = sim.Base() + "/ZandorController/x";
  struct Case {
    std::vector<std::string> command;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {{"call", "--post", "a=1", url},
       "the service closed the connection without answering and may have carried out the request: check on the "
       "service before you send it again"},
      {{"call", url}, "the service closed the connection without answering: check that it still runs, then try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[1]);
    const Result r = Kordq(c.command);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find(": " + c.advice), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("check the URL"), std::string::npos) << r.err;
  }
}

// A recurrent call over HTTPS: the poll after the 5-second wait finds the server's end of the
// kept connection closed (the simulator lets idle connections go after a second), with its close
// alert still waiting on the socket. The poll must go out on a new connection, not fail as a POST
// that may have reached the server.
TEST_F(KordqFaultTest, ARecurrentCallOverHttpsPollsAfterTheServerClosedTheIdleConnection) {
  StartSimulator("cloud", {"--tls-self-signed"});
  const fs::path records = temp_ / "https-polls";
  const Result r = Kordq({"--record", records.string(), "--json", "run", "EchoFields", "a=1"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  // The recurrent client forgives a failed poll; the records show every exchange as it went.
  std::size_t exchanges = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().filename() == "session.json") continue;
    ++exchanges;
    std::ifstream in(entry.path());
    const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Str(ParseJson(record).at("cause")), "") << entry.path() << ": " << record;
  }
  EXPECT_GE(exchanges, 2u) << "a first call and at least one poll";
}

// Two recurrent calls that each end after one 5-second wait.
TEST_F(KordqFaultTest, RecurrentCallFaultsGiveTheClientsCode) {
  StartSimulator("cloud", {"--fail-iteration", "1"});
  const Result failed = Kordq({"--json", "run", "EchoFields", "a=1"});
  EXPECT_EQ(failed.status, 1) << Describe(failed);
  const json::value v = ParseJson(failed.out);
  EXPECT_EQ(v.at("code").as_int64(), 1) << "the task ran: the HTTP status is in the answer";
  EXPECT_EQ(Str(v.at("answer").at("error").at("message")), "Simulated failure in iteration 1");
  const std::vector<std::string> failedLines = Lines(failed.err);
  ASSERT_EQ(failedLines.size(), 2u) << failed.err;
  EXPECT_EQ(
      failedLines[0].rfind("kordq: the recurrent call of EchoFields failed (code 1): HTTP 500 Internal Server Error "
                           "(POST " +
                               simulators_.back()->Base() + "/ZandorController/Core/KPIClientWebService)",
                           0),
      0u)
      << failedLines[0];
  EXPECT_EQ(failedLines[1], "kordq: the service reported an error: Simulated failure in iteration 1");

  StartSimulator("cloud", {"--drop", "/ZandorController/Core/KPIClientWebService"});
  const Result dropped = Kordq({"--json", "run", "EchoFields", "a=1"});
  EXPECT_EQ(dropped.status, 1) << Describe(dropped);
  const json::value d = ParseJson(dropped.out);
  EXPECT_LT(d.at("code").as_int64(), 0) << "a transport failure";
  EXPECT_EQ(Str(d.at("answer")), "");
  const std::vector<std::string> lines = Lines(dropped.err);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.rfind("kordq: the recurrent call of EchoFields failed (code 0x", 0) == 0;
                         }),
            lines.end())
      << dropped.err;
}

// --- the simulator's computations as the library polls them ------------------------------------

// The simulator's recurrent answers (queued, loading, done; a failed poll) met by the library's
// real polling through kordq: the utilities object polls at most three times, 4 s apart, the
// client every 5 s. Each case waits those real waits (5 to 20 s).
struct PollingCase {
  const char* name;
  const char* layout;
  std::vector<std::string> simulatorArgs;
  std::vector<std::string> command;  // "@TICKET@" stands for the session's start-up ticket
  std::string reasonHas;             // empty: the command succeeds
  std::function<void(const json::value& answer)> check;
};

class KordqPollingTest : public KordqTest, public ::testing::WithParamInterface<PollingCase> {};

TEST_P(KordqPollingTest, TheSimulatorsRecurrentAnswersMeetTheLibrarysPolling) {
  const PollingCase& c = GetParam();
  StartSimulator(c.layout, c.simulatorArgs);
  std::vector<std::string> args = {"--json"};
  for (std::string arg : c.command) {
    if (const std::size_t at = arg.find("@TICKET@"); at != std::string::npos) arg.replace(at, 8, tickets_[0]);
    args.push_back(arg);
  }
  const Result r = Kordq(args);
  const json::value v = ParseJson(r.out);
  ASSERT_TRUE(v.is_object()) << Describe(r);
  if (c.reasonHas.empty()) {
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Str(v.at("answer").at("status")), "done") << r.out;
    if (c.check) c.check(v.at("answer"));
  } else {
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(Str(v.at("reason")).find(c.reasonHas), std::string::npos) << r.out;
  }
  ExpectNoTicket(r);
}

void PrintTo(const PollingCase& c, std::ostream* os) { *os << c.name; }

// Rows of a metrics-over answer: each has the metric asked and passes as the comparison says.
std::function<void(const json::value&)> RowsPass(std::size_t rows, const std::string& metricKey,
                                                 std::function<bool(double)> passes) {
  return [=](const json::value& answer) {
    const json::array& results = answer.at("results").as_array();
    EXPECT_EQ(results.size(), rows) << json::serialize(answer);
    for (const json::value& row : results) {
      if (!metricKey.empty()) {
        EXPECT_EQ(Str(row.at("metric")), metricKey);
      }
      if (row.at("value").is_number()) {
        EXPECT_EQ(row.at("pass").as_bool(), passes(Num(row.at("value")))) << json::serialize(row);
      }
    }
  };
}

INSTANTIATE_TEST_SUITE_P(
    Computations, KordqPollingTest,
    ::testing::Values(PollingCase{"metrics_done_after_a_loading_poll",
                                  "onpremise",
                                  {"--incomplete", "1"},
                                  {"metrics", "--domain", "Product", "--ids", "P-1,P-2", "--metrics", "GWP,EnergyUse",
                                   "--compare", "gt", "--compare-to", "10", "--tolerance", "0.5"},
                                  "",
                                  [](const json::value& answer) {
                                    EXPECT_EQ(Str(answer.at("processorName")), "GetOskaMetricsOver");
                                    EXPECT_EQ(Str(answer.at("compare")), "gt");
                                    RowsPass(4, "", [](double value) { return value > 9.5; })(answer);
                                  }},
                      // A client gives up after three polls: more incomplete polls than that never finish.
                      PollingCase{"metrics_still_loading_after_three_polls",
                                  "onpremise",
                                  {"--incomplete", "3"},
                                  {"metrics", "--domain", "Product", "--ids", "P-1", "--metrics", "GWP"},
                                  "still says \"loading\"",
                                  {}},
                      PollingCase{"metrics_poll_failing_with_the_chosen_status",
                                  "onpremise",
                                  {"--incomplete", "2", "--fail-iteration", "3", "--fail-status", "503"},
                                  {"missing", "--domain", "Product", "--ids", "P-1", "--metrics", "GWP"},
                                  "HTTP 503 Service Unavailable",
                                  {}},
                      // Only the caller's own fields come back: not the protocol's, not the default payload's,
                      // not a credential by its name or by its value.
                      PollingCase{"run_queued_loading_loading_done_echoing_own_fields",
                                  "cloud",
                                  {"--incomplete", "2"},
                                  {"run", "EchoProcessor", "Color=dark blue", "Note=50% done", "Secret=@TICKET@",
                                   "myTicket=abc"},
                                  "",
                                  [](const json::value& answer) {
                                    EXPECT_EQ(Str(answer.at("processorName")), "EchoProcessor");
                                    EXPECT_EQ(json::serialize(answer.at("answer")),
                                              R"({"Color":"dark blue","Note":"50% done"})");
                                  }},
                      PollingCase{"run_poll_failing_with_the_chosen_status",
                                  "cloud",
                                  {"--fail-iteration", "3", "--fail-status", "503"},
                                  {"run", "EchoProcessor", "Color=red"},
                                  "HTTP 503 Service Unavailable",
                                  {}},
                      PollingCase{"run_computes_a_kpi_processor_from_the_callers_fields",
                                  "onpremise",
                                  {},
                                  {"run", "GetOskaMetricsOver", "Domain=Product", "Physicalids=A,B,C",
                                   "Metrics=RecycledContent", "compare=lt", "compareto=30"},
                                  "",
                                  [](const json::value& answer) {
                                    EXPECT_EQ(Str(answer.at("processorName")), "GetOskaMetricsOver");
                                    const json::value& computed = answer.at("answer");
                                    EXPECT_EQ(Str(computed.at("domain")), "Product");
                                    EXPECT_EQ(Str(computed.at("compare")), "lt");
                                    RowsPass(3, "RecycledContent", [](double value) { return value < 30; })(computed);
                                  }}),
    [](const ::testing::TestParamInfo<PollingCase>& p) { return std::string(p.param.name); });

// --- bad command lines and bad sessions ------------------------------------------------------

TEST_F(KordqFaultTest, BadCommandLinesAndSessionsGiveOneLineAndStatusTwo) {
  StartSimulator("onpremise");
  const std::string good = sessionFile_.string();
  const fs::path notJson = temp_ / "not-json.json", wrongType = temp_ / "wrong-type.json";
  WriteFile(notJson, "{\"tenant\": ");
  WriteFile(wrongType, R"({"tenant": {"id": 5}})");
  const std::string absent = (temp_ / "absent.json").string();
  // Read as a FIFO, it would wait for a writer for ever.
  const std::string fifo = (temp_ / "answer.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> sessionEnv;
    std::string exactly;  // the whole line, when fixed
  };
  const std::vector<Case> cases = {
      {"no command",
       {"--session", good},
       {},
       "kordq: no command given: use discover, metrics, missing, run, cockpit, "
       "formulas, metric-key, error-message, call, doctor or demo (see kordq --help)"},
      {"unknown command", {"--session", good, "frobnicate"}, {}, ""},
      {"unknown option", {"--session", good, "--colour", "discover"}, {}, ""},
      {"missing required option", {"--session", good, "metrics", "--domain", "Cars", "--ids", "a"}, {}, ""},
      {"run without processor", {"--session", good, "run"}, {}, ""},
      {"run with an empty processor name",
       {"--session", good, "run", "", "a=1"},
       {},
       "kordq: run: the PROCESSOR name is empty (see kordq --help)"},
      {"field without value", {"--session", good, "run", "P", "novalue"}, {}, ""},
      {"field name with a blank", {"--session", good, "run", "P", "a b=1"}, {}, ""},
      {"header without colon", {"--session", good, "call", "http://127.0.0.1:1/", "--header", "oops"}, {}, ""},
      {"header with nothing before its colon",
       {"--session", good, "call", "http://127.0.0.1:1/", "--header", ":oops"},
       {},
       "kordq: call: --header takes a whole header line NAME:VALUE, not \":oops\" (see kordq --help)"},
      {"header with a line break",
       {"--session", good, "call", "http://127.0.0.1:1/", "--header", "X-A:1\r\nX-B:2"},
       {},
       "kordq: call: --header \"X-A:1\\r\\nX-B:2\" holds a line break (CR or LF): give exactly one header line "
       "NAME:VALUE (see kordq --help)"},
      {"header with a bare line feed",
       {"--session", good, "call", "http://127.0.0.1:1/", "--header", "X-A:1\nX-B:2"},
       {},
       ""},
      {"answer file missing", {"--session", good, "error-message", absent}, {}, ""},
      {"answer file is a FIFO", {"--session", good, "error-message", fifo}, {}, ""},
      {"answer file is a directory", {"--session", good, "error-message", temp_.string()}, {}, ""},
      {"no session", {"discover"}, {}, "kordq: no session: pass --session FILE or set KOR_SESSION"},
      {"session file missing", {"--session", absent, "discover"}, {}, ""},
      {"session not JSON", {"--session", notJson.string(), "discover"}, {}, ""},
      {"session member of the wrong type", {"--session", wrongType.string(), "cockpit", "x"}, {}, ""},
      {"KOR_SESSION not JSON", {"discover"}, notJson.string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::optional<std::string>> env;
    if (c.sessionEnv) env["KOR_SESSION"] = *c.sessionEnv;
    const Result r = KordqRaw(c.args, env);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("kordq: ", 0), 0u) << lines[0];
    if (!c.exactly.empty()) {
      EXPECT_EQ(lines[0], c.exactly);
    }
  }
  // KOR_SESSION is the fallback for a good session too.
  const Result fromEnv = KordqRaw({"cockpit", "Climate"}, {{"KOR_SESSION", good}});
  EXPECT_EQ(fromEnv.status, 0) << Describe(fromEnv);
  EXPECT_EQ(fromEnv.out, "GWP\nGWP100\nClimateChangeTotal\n");
}

// --- the demo --------------------------------------------------------------------------------

TEST_F(KordqFaultTest, DemoRunsEveryCallForBothLayoutsAndWritesNoSession) {
  const fs::path cwd = temp_ / "demo";
  fs::create_directory(cwd);
  const Result r = KordqRaw({"demo"}, {}, kDemoTimeout, cwd.string());
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(Count(r.out, "=== On-premise layout, simulated at http://127.0.0.1:"), 1u) << r.out;
  EXPECT_EQ(Count(r.out, "=== Cloud layout over HTTPS, simulated at https://127.0.0.1:"), 1u);
  for (const char* heading : {"--- Discovery ---", "--- Metrics computation", "--- Missing-data search",
                              "--- Recurrent call through the client", "--- Cockpit listing: Climate ---",
                              "--- Metric key of the display text"}) {
    EXPECT_EQ(Count(r.out, heading), 2u) << heading;
  }
  EXPECT_EQ(Count(r.out, "deployment        on premises\n"), 1u);
  EXPECT_EQ(Count(r.out, "deployment        cloud\n"), 1u);
  EXPECT_EQ(Count(r.out, "GWP\nGWP100\nClimateChangeTotal\n"), 2u);
  EXPECT_EQ(Count(r.out, "GWP100\nGWP\nClimateChangeTotal\n"), 2u) << "the metric keys, one a line";
  EXPECT_EQ(Count(r.out, "\"status\": \"done\""), 6u) << "metrics, missing and the recurrent call, twice";
  EXPECT_EQ(r.out.find("error"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(cwd)) << "the session stays in memory";
}

// --- the --json object, the same for every command ------------------------------------------

TEST_P(KordqLayoutTest, JsonGivesCodeOkAndReasonForEveryCommand) {
  const fs::path noErrors = temp_ / "no-errors.json";
  WriteFile(noErrors, R"({"status":"done"})");
  const fs::path twoErrors = temp_ / "two-errors.json";
  WriteFile(twoErrors,
            R"({"errors":[{"type":"Error","message":"UnknownMetric"},{"type":"Error","message":"Not known"}]})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string reasonHas;  // when not ok
    std::string answer;     // the "answer" member, serialized, when given
  };
  const std::vector<Case> cases = {
      {"discover", {"discover"}, true, "", ""},
      {"metrics", {"metrics", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"}, true, "", ""},
      {"missing", {"missing", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"}, true, "", ""},
      {"cockpit", {"cockpit", "Climate"}, true, "", R"(["GWP","GWP100","ClimateChangeTotal"])"},
      {"cockpit without metrics", {"cockpit", "Drafts"}, true, "", "[]"},
      {"unknown cockpit", {"cockpit", "Nope"}, false, "no cockpit named \"Nope\"", "[]"},
      {"formulas", {"formulas"}, true, "", ""},
      {"metric key shared by three",
       {"metric-key", "Global warming"},
       true,
       "",
       R"(["GWP100","GWP","ClimateChangeTotal"])"},
      {"metric key of one", {"metric-key", "Water use"}, true, "", R"(["WaterUse"])"},
      {"unknown display text", {"metric-key", "Nope"}, false, "no metric has the display text \"Nope\"", ""},
      {"answer without error entries", {"error-message", noErrors.string()}, false, "holds no error entry", "[]"},
      {"answer with error entries",
       {"error-message", twoErrors.string()},
       true,
       "",
       R"([{"message":"UnknownMetric","dictionary":"The metric is not known to the KPI service."},)"
       R"({"message":"Not known","dictionary":null}])"},
      {"unknown resource", {"call", sim_->Base() + "/quenda/nope"}, false, "failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Kordq(args);
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << Describe(r);
    ASSERT_EQ(Count(r.out, "\n"), 1u) << "one JSON object on one line: " << r.out;
    const json::value v = ParseJson(r.out);
    ASSERT_TRUE(v.is_object()) << r.out;
    const json::object& o = v.as_object();
    ASSERT_TRUE(o.contains("code") && o.at("code").is_int64()) << r.out;
    ASSERT_TRUE(o.contains("ok") && o.at("ok").is_bool()) << r.out;
    ASSERT_TRUE(o.contains("reason") && o.at("reason").is_string()) << r.out;
    ASSERT_TRUE(o.contains("answer") && o.contains("errors") && o.at("errors").is_array()) << r.out;
    EXPECT_EQ(o.at("ok").as_bool(), c.ok) << r.out;
    const std::string reason = Str(o.at("reason"));
    if (c.ok) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
      EXPECT_EQ(reason.rfind("kordq: ", 0), std::string::npos) << reason;
    }
    if (!c.answer.empty()) {
      EXPECT_EQ(json::serialize(o.at("answer")), c.answer);
    }
    ExpectNoTicket(r);
  }
}

// --- answers that are no result -----------------------------------------------------------------

// A peer that passes the on-premise discovery and then answers the processor calls from a
// script: what a proxy, a broken or an overloaded service might send. The controller it names may
// be elsewhere (a host where nothing listens).
class BrokenPeer {
 public:
  explicit BrokenPeer(const std::vector<Answer>& processorAnswers, const std::string& controller = {}) {
    const std::string base = server_.Url();
    server_.Script("/quenda/webapps/KPIs/assets/AdminPreferences.json",
                   {Answer::Json(R"({"preferences":[{"name":"ZandorControllerURL","value":")" +
                                 (controller.empty() ? base : controller) + R"(/ZandorController"}]})")});
    server_.Script("/ZandorController/Core/KPICoreWebService", {Answer::Json(R"({"serverName":")" + base + R"("})")});
    for (const char* path : {"/morvakpi/Index", "/ZandorController/Core/KPIClientWebService"}) {
      server_.Script(path, processorAnswers);
    }
  }

  std::string Session() const {
    const std::string base = server_.Url();
    return R"({"tenant":{"id":"OnPremise","platformUrl":")" + base + R"(/platform","loginServiceUrl":")" + base +
           R"(/keyhall","tavrelUrl":")" + base + R"(/quenda","ardentisUrl":""},"args":{"User":"jdoe","Tk":")" +
           kStartupTicket + R"(","Url":")" + base + R"(/quenda","tenant":"OnPremise"},)" +
           R"("security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"],)" + R"("loginTicketAuth":{"ticket":")" +
           kServerTicket + R"(","second":"quenda","code":0}})";
  }

  // Answers a resource of the PLM server ("/quenda" and below) from a script.
  void Script(const std::string& path, std::vector<Answer> answers) { server_.Script(path, std::move(answers)); }

  std::size_t ProcessorRequests() const {
    return server_.RequestsTo("/morvakpi/Index").size() +
           server_.RequestsTo("/ZandorController/Core/KPIClientWebService").size();
  }

  static constexpr const char* kStartupTicket = "tk-0123456789abcdef0123";
  static constexpr const char* kServerTicket = "srv-0123456789abcdef0123";

 private:
  LoopbackServer server_;
};

struct NoResultCase {
  const char* name;
  std::vector<std::string> command;
  std::vector<Answer> answers;
  std::string reasonHas;
};

class KordqNoResultTest : public KordqTest, public ::testing::WithParamInterface<NoResultCase> {};

// The utilities object polls at most three times, 4 s apart, and the client stops on a failed
// exchange: either way the last answer may be no result, which must not pass for success.
// Each case waits out the library's real polling waits (5 to 12 s).
TEST_P(KordqNoResultTest, ExitsOneWithOneLineWhenTheLastAnswerIsNoResult) {
  const NoResultCase& c = GetParam();
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "--json" : "for people");
    BrokenPeer peer(c.answers);  // its script starts again for each run
    sessionFile_ = temp_ / "peer-session.json";
    WriteFile(sessionFile_, peer.Session());
    std::vector<std::string> args = c.command;
    if (asJson) args.insert(args.begin(), "--json");
    const Result r = Kordq(args);
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("kordq: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reasonHas), std::string::npos) << lines[0];
    if (asJson) {
      const json::value v = ParseJson(r.out);
      ASSERT_TRUE(v.is_object()) << r.out;
      EXPECT_FALSE(v.at("ok").as_bool());
      EXPECT_NE(Str(v.at("reason")).find(c.reasonHas), std::string::npos) << r.out;
    }
    ExpectNoTicket(r);
    EXPECT_GT(peer.ProcessorRequests(), 0u) << "the command reached the peer";
  }
}

void PrintTo(const NoResultCase& c, std::ostream* os) { *os << c.name; }

const std::string kHtml = "<!DOCTYPE html><html><body>Service temporarily unavailable</body></html>";
const std::string kTruncated = R"({"status":"done","processorName":"GetOskaMissing","missing":[{"physicalid":"a")";

INSTANTIATE_TEST_SUITE_P(
    Answers, KordqNoResultTest,
    ::testing::Values(
        NoResultCase{
            "metrics_still_loading",
            {"metrics", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"},
            {Answer::Json(R"({"status":"queued","node":"localhost"})"), Answer::Json(R"({"status":"loading"})")},
            "still says \"loading\""},
        // Every answer queued: the polling ends on a bound, not on a result.
        NoResultCase{"missing_still_queued",
                     {"missing", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"},
                     {Answer::Json(R"({"status":"queued"})")},
                     "still says \"queued\""},
        NoResultCase{"missing_html",
                     {"missing", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"},
                     {Answer::Text(200, kHtml, "text/html")},
                     "not a JSON object (it begins \"<!DOCTYPE html>"},
        NoResultCase{"missing_truncated_json",
                     {"missing", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"},
                     {Answer::Json(kTruncated)},
                     "not a JSON object"},
        // The later exchanges fail with an empty body: the client keeps the "queued" answer before
        // them, and the line says why it ended.
        NoResultCase{"run_cut_off_while_queued",
                     {"run", "EchoFields", "a=1"},
                     {Answer::Json(R"({"status":"queued"})"), Answer::Text(502, "")},
                     "HTTP 502 Bad Gateway"},
        NoResultCase{
            "run_html", {"run", "EchoFields", "a=1"}, {Answer::Text(200, kHtml, "text/html")}, "not a JSON object"}),
    [](const ::testing::TestParamInfo<NoResultCase>& p) { return std::string(p.param.name); });

// --- stopping kordq -------------------------------------------------------------------------------

// A kordq process that runs while the test acts on it: standard output on a pipe (or closed),
// standard error on a pipe or on a terminal.
class RunningKordq : public TestProcess {
 public:
  RunningKordq(const std::vector<std::string>& args, bool stderrOnTerminal,
               const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::string error;
    Start({args, Environment(env), "", true, stderrOnTerminal ? Stream::Terminal : Stream::Pipe}, error);
  }

  ~RunningKordq() {
    Kill(SIGKILL);
    Wait(std::chrono::seconds(30));
    for (const pid_t child : children_)
      if (Alive(child)) ::kill(child, SIGKILL);
  }

  // The direct children (the simulator of the demo), remembered so that none outlives the test.
  std::vector<pid_t> Children() {
    std::ifstream in("/proc/" + std::to_string(Pid()) + "/task/" + std::to_string(Pid()) + "/children");
    std::vector<pid_t> found;
    for (pid_t child; in >> child;) found.push_back(child);
    children_.insert(children_.end(), found.begin(), found.end());
    return found;
  }

  // A process that has ended (gone, or a zombie waiting for its new parent).
  static bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return false;
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
  }

 private:
  std::vector<pid_t> children_;
};

// Whatever ends the demo, its simulator must not outlive it.
TEST_F(KordqFaultTest, NoSimulatorOutlivesAStoppedDemo) {
  struct Case {
    const char* name;
    int signal;    // 0: the reader of standard output goes away instead
    int status;    // kordq's exit status
    bool handled;  // ended by its own handler, not by the signal's default action
  };
  const std::vector<Case> cases = {
      {"Ctrl-C", SIGINT, 130, true},
      {"SIGTERM", SIGTERM, 143, true},
      {"SIGKILL (only the parent-death signal can help)", SIGKILL, 128 + SIGKILL, false},
      {"closed pipe", 0, 128 + SIGPIPE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cwd = temp_ / "demo";
    fs::create_directories(cwd);
    RunningKordq kordq({kordq_, "demo"}, false);
    ASSERT_TRUE(kordq.Started());
    ASSERT_TRUE(kordq.ReadUntil([&] { return kordq.out.find("=== On-premise layout") != std::string::npos; },
                                std::chrono::seconds(60)))
        << kordq.out << kordq.err;
    const std::vector<pid_t> children = kordq.Children();
    ASSERT_EQ(children.size(), 1u) << "the demo runs one simulator at a time";
    const pid_t simulator = children[0];
    ASSERT_TRUE(RunningKordq::Alive(simulator));

    const auto begin = Clock::now();
    if (c.signal != 0) {
      ASSERT_EQ(::kill(kordq.Pid(), c.signal), 0);
    } else {
      kordq.CloseOutput();  // the next heading it writes meets a closed pipe
    }
    const std::optional<int> status = kordq.Wait(c.signal != 0 ? std::chrono::seconds(5) : std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "kordq did not end";
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(kordq.ExitedNormally(), c.handled);
    if (c.signal == SIGINT || c.signal == SIGTERM) {
      EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2)) << "a stop must not wait for the polling";
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (RunningKordq::Alive(simulator) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(RunningKordq::Alive(simulator)) << "kpi-sim " << simulator << " outlived kordq";
  }
}

// Ctrl-C in the middle of a polling wait ends kordq at once, through the call's cancellation:
// the progress line is cleared, the stop is said, and the status is 128 + the signal.
TEST_F(KordqFaultTest, CtrlCDuringRunClearsTheProgressLineAndExits130) {
  // A computation that never finishes: the client polls until it is stopped.
  BrokenPeer peer({Answer::Json(R"({"status":"loading"})")});
  sessionFile_ = temp_ / "peer-session.json";
  WriteFile(sessionFile_, peer.Session());
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  struct Case {
    int signal;
    bool json;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.json ? " --json" : ""));
    std::vector<std::string> args = {kordq_, "--session", sessionFile_.string()};
    if (c.json) args.push_back("--json");
    args.insert(args.end(), {"run", "EchoFields", "a=1"});
    RunningKordq kordq(args, true);
    ASSERT_TRUE(kordq.Started());
    ASSERT_TRUE(
        kordq.ReadUntil([&] { return kordq.err.find("iteration 1, ") != std::string::npos; }, std::chrono::seconds(30)))
        << kordq.err;
    const auto begin = Clock::now();
    ASSERT_EQ(::kill(kordq.Pid(), c.signal), 0);
    const std::optional<int> status = kordq.Wait(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "kordq did not end";
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2)) << "a stop must not wait out the 5-second wait";
    EXPECT_TRUE(kordq.ExitedNormally());
    EXPECT_EQ(*status, 128 + c.signal);
    kordq.ReadUntil([] { return false; }, std::chrono::milliseconds(200));
    const std::size_t progress = kordq.err.rfind("iteration ");
    ASSERT_NE(progress, std::string::npos) << kordq.err;
    const std::size_t ownErase = kordq.err.find("\033[K", progress);
    ASSERT_NE(ownErase, std::string::npos) << kordq.err;
    EXPECT_NE(kordq.err.find("\r\033[K", ownErase + 3), std::string::npos) << "the progress line was not cleared";
    EXPECT_NE(
        kordq.err.find("kordq: the recurrent call of EchoFields was stopped (signal " + std::to_string(c.signal) + ")"),
        std::string::npos)
        << kordq.err;
    if (c.json) {
      const json::value v = ParseJson(kordq.out);
      ASSERT_TRUE(v.is_object()) << kordq.out;
      EXPECT_FALSE(v.at("ok").as_bool());
      EXPECT_NE(Str(v.at("reason")).find("was stopped"), std::string::npos);
    }
    for (const std::string& ticket : tickets_) EXPECT_EQ((kordq.out + kordq.err).find(ticket), std::string::npos);
  }
}

// During an exchange the stop cannot wait for it: the process ends at once all the same.
TEST_F(KordqFaultTest, CtrlCDuringASlowExchangeEndsAtOnce) {
  StartSimulator("onpremise");
  LoopbackServer peer;
  peer.Script("/slow", {Answer::Delayed(30000, Answer::Text(200, "late"))});
  RunningKordq kordq({kordq_, "--session", sessionFile_.string(), "call", peer.Url() + "/slow"}, true);
  ASSERT_TRUE(kordq.Started());
  ASSERT_TRUE(
      kordq.ReadUntil([&] { return kordq.err.find("waiting for") != std::string::npos; }, std::chrono::seconds(30)))
      << kordq.err;
  const auto begin = Clock::now();
  ASSERT_EQ(::kill(kordq.Pid(), SIGINT), 0);
  const std::optional<int> status = kordq.Wait(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "kordq did not end";
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  EXPECT_TRUE(kordq.ExitedNormally());
  EXPECT_EQ(*status, 130);
  kordq.ReadUntil([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_GE(kordq.err.size(), 4u);
  EXPECT_EQ(kordq.err.substr(kordq.err.size() - 4), "\r\033[K") << "the waiting line was not cleared";
}

// --- failed exchanges say why, in bounded time --------------------------------------------------

TEST_F(KordqFaultTest, AFailedExchangeNamesItsCause) {
  StartSimulator("onpremise");
  LoopbackServer peer;
  peer.Script("/silent", {Answer::Delayed(60000, Answer::Text(200, "late"))});
  peer.Script("/gateway", {Answer::Text(502, "")});
  peer.Script("/refused", {Answer::Text(401, "")});
  // Held for the whole test: a port closed at once could be taken by a server of another test.
  const ClosedPort closed;
  const std::string refused = closed.Url() + "/x";
  const std::string plainPort = "https://" + peer.Url().substr(peer.Url().find("//") + 2) + "/x";
  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::optional<std::string>> env;
    std::string lineHas;
  };
  const std::vector<Case> cases = {
      {"refused", refused, {}, "connection refused"},
      {"silent peer, total time-out",
       peer.Url() + "/silent",
       {{"KOR_HTTP_TIMEOUT_MS", "1000"}},
       "total time-out of 1000 ms: Operation timed out"},
      // The wait for the answer is the first-byte limit's, not the stall limit's.
      {"silent peer, first-byte time-out",
       peer.Url() + "/silent",
       {{"KOR_HTTP_STALL_TIMEOUT_MS", "1000"}, {"KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", "1500"}},
       "no answer within the first-byte time-out of 1500 ms: the service took longer than "
       "KOR_HTTP_FIRST_BYTE_TIMEOUT_MS"},
      {"status with its reason phrase", peer.Url() + "/gateway", {}, "HTTP 502 Bad Gateway"},
      {"tickets refused",
       peer.Url() + "/refused",
       {},
       "HTTP 401 Unauthorized: the service refused the session's tickets"},
      {"https to a port that speaks plain HTTP", plainPort, {}, "the server speaks plain HTTP on that port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto begin = Clock::now();
    const Result r = Kordq({"call", c.url + "?ticket=" + tickets_[0]}, c.env);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20)) << "bounded by the time-outs";
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("kordq: the request to " + c.url + " failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.lineHas), std::string::npos) << lines[0];
    ExpectNoTicket(r);
  }
}

// cockpit and metric-key read one resource each from the PLM server: its refusal or failure is
// named by its status and reason phrase, with what to check for that status, in both output forms.
TEST_F(KordqFaultTest, AFailedResourceOfThePlmServerNamesItsStatusAndWhatToCheck) {
  struct Case {
    const char* name;
    Answer answer;
    std::vector<std::string> lineHas;
    std::map<std::string, std::optional<std::string>> env;
  };
  const std::vector<Case> cases = {
      {"tickets refused",
       Answer::Text(401, ""),
       {": HTTP 401 Unauthorized (GET ", ": the service refused the session's tickets: get a fresh session"},
       {}},
      {"silent host",
       Answer::Delayed(60000, Answer::Text(200, "late")),
       {"total time-out of 1000 ms", "(GET ", ": the exchange took longer than KOR_HTTP_TIMEOUT_MS allows"},
       {{"KOR_HTTP_TIMEOUT_MS", "1000"}}},
      // The service's own words, escaped and with the ticket masked.
      {"request refused",
       Answer::Json(std::string(R"({"error":{"type":"error","message":"no filter\u0001 for )") +
                        BrokenPeer::kServerTicket + R"(\nhere"}})",
                    400),
       {": HTTP 400 Bad Request (GET ",
        std::string(": the service refused the request, saying \"no filter\\x01 for ") + kMask + " here\""},
       {}},
      {"gateway",
       Answer::Text(502, "<html>Bad gateway</html>", "text/html"),
       {": HTTP 502 Bad Gateway (GET ", ": the service failed: ask its administrators, then try again"},
       {}},
  };
  struct Resource {
    std::vector<std::string> command;
    std::string path;
    std::string lineStart;
  };
  const std::vector<Resource> resources = {
      {{"cockpit", "Climate"},
       "/quenda/resources/Ardentis/security/getAuthorizedContext",
       "kordq: the cockpits could not be read from the PLM server: "},
      {{"metric-key", "Global warming"},
       "/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json",
       "kordq: the metric display names could not be read from the PLM server: "},
  };
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  for (const Case& c : cases) {
    for (const Resource& resource : resources) {
      for (const bool asJson : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + resource.command[0] + (asJson ? ", --json" : ""));
        BrokenPeer peer({});
        peer.Script(resource.path, {c.answer});
        sessionFile_ = temp_ / "peer-session.json";
        WriteFile(sessionFile_, peer.Session());
        std::vector<std::string> args = resource.command;
        if (asJson) args.insert(args.begin(), "--json");
        const Result r = Kordq(args, c.env);
        EXPECT_EQ(r.status, 1) << Describe(r);
        std::vector<std::string> found;
        for (const std::string& line : Lines(r.err))
          if (line.rfind(resource.lineStart, 0) == 0) found.push_back(line);
        ASSERT_EQ(found.size(), 1u) << r.err;
        for (const std::string& part : c.lineHas) EXPECT_NE(found[0].find(part), std::string::npos) << found[0];
        if (asJson) {
          const json::value v = ParseJson(r.out);
          ASSERT_TRUE(v.is_object()) << r.out;
          EXPECT_NE(Str(v.at("reason")).find(found[0].substr(7)), std::string::npos) << r.out;
        }
        ExpectNoTicket(r);
      }
    }
  }
}

// A name the server sent reaches the terminal escaped: one a line, none that moves the cursor.
TEST_F(KordqFaultTest, NamesFromTheServerAreEscapedForPeople) {
  struct Case {
    std::vector<std::string> command;
    std::string path;
    Answer answer;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"cockpit", "Climate"},
       "/quenda/resources/Ardentis/security/getAuthorizedContext",
       Answer::Json(R"({"cockpits":[{"name":"Climate","leaveKpis":["GWP\u001b[2J","a\nb"]}]})"),
       "GWP\\x1B[2J\na\\nb\n"},
      {{"metric-key", "Global warming"},
       "/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json",
       Answer::Json(R"({"GWP\u001b]0;x\u0007":"Global warming"})"),
       "GWP\\x1B]0;x\\x07\n"},
  };
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    BrokenPeer peer({});
    peer.Script(c.path, {c.answer});
    sessionFile_ = temp_ / "peer-session.json";
    WriteFile(sessionFile_, peer.Session());
    const Result r = Kordq(c.command);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out, c.out);
  }
}

// Without a KPI index URL discovery failed: the line names the step the others depended on.
TEST_F(KordqFaultTest, DiscoverWithADeadControllerFailsNamingTheFirstFailedStep) {
  const ClosedPort closed;  // held: a port closed at once could be taken by another test's server
  const std::string dead = closed.Url();
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "--json" : "for people");
    BrokenPeer peer({}, dead);
    sessionFile_ = temp_ / "peer-session.json";
    WriteFile(sessionFile_, peer.Session());
    const Result r =
        Kordq(asJson ? std::vector<std::string>{"--json", "discover"} : std::vector<std::string>{"discover"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::string start = "kordq: discovery found no KPI index URL; its first failed step: connection refused";
    std::vector<std::string> found;
    for (const std::string& line : Lines(r.err))
      if (line.rfind(start, 0) == 0) found.push_back(line);
    ASSERT_EQ(found.size(), 1u) << r.err;
    EXPECT_NE(found[0].find("(GET " + dead + "/ZandorController/"), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("proxy variables"), std::string::npos) << found[0];
    ExpectNoTicket(r);
  }
}

// A step that failed on the way fails discover even when a KPI index URL was found: what it shows
// may be empty ("(none)") or rest on a fallback.
TEST_F(KordqFaultTest, DiscoverFailsWhenAnyStepFailedNamingIt) {
  struct Case {
    const char* layout;
    const char* dropped;
    const char* line;
  };
  const Case cases[] = {
      {"cloud", "/platform/api/v1/platform/instance", "kordq: the platform-instance lookup gave no server URL: "},
      {"onpremise", "/quenda/webapps/KPICore/assets/nls", "kordq: a discovery step failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " without " + c.dropped);
    const Simulator& sim = StartSimulator(c.layout, {"--drop", c.dropped});
    const Result r = Kordq({"discover"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    std::vector<std::string> found;
    for (const std::string& line : Lines(r.err))
      if (line.rfind(c.line, 0) == 0) found.push_back(line);
    ASSERT_EQ(found.size(), 1u) << r.err;
    EXPECT_NE(found[0].find("(GET " + sim.Base() + c.dropped), std::string::npos) << found[0];
    ExpectNoTicket(r);
  }
}

// --- output that cannot be written ---------------------------------------------------------------

// A full standard output fails the command with its reason, whatever the command wrote.
TEST_F(KordqFaultTest, AnAnswerThatCannotBeWrittenFailsWithItsReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this system has no writable /dev/full";
  StartSimulator("cloud");
  const std::vector<std::vector<std::string>> commands = {
      {"cockpit", "Climate"}, {"--json", "cockpit", "Climate"}, {"discover"}, {"--help"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    std::vector<std::string> args = {"/bin/sh", "-c",        "exec \"$0\" \"$@\" > /dev/full",
                                     kordq_,    "--session", sessionFile_.string()};
    args.insert(args.end(), command.begin(), command.end());
    const Result r = RunCommand({args, {}, {}, kRunTimeout});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, "kordq: cannot write the answer: " + std::string(std::strerror(ENOSPC)) + "\n");
  }
}

// A record that cannot be written whole (here over the file size limit, as on a full disk) is
// removed and fails the run, naming it; the records before it stay whole, none after it is made.
TEST_F(KordqFaultTest, ARecordThatCannotBeWrittenWholeIsRemovedAndFailsTheRun) {
  StartSimulator("cloud");
  struct Case {
    const char* name;
    const char* limitBlocks;  // of the shell's ulimit -f (512 bytes each): the session fits in one, the cockpit's
                              // records do not
    int status;
    std::string lineStart;
  };
  const std::vector<Case> cases = {
      {"an exchange", "1", 1, "kordq: cannot write the record "},
      {"the session", "0", 2, "kordq: cannot write the record "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path record = temp_ / ("record-" + std::to_string(i));
    // The limit is a signal unless ignored; an ignored signal stays so across exec.
    const std::vector<std::string> args = {"/bin/sh",
                                           "-c",
                                           "trap '' XFSZ; ulimit -f \"$1\" || exit 99; shift; exec \"$@\"",
                                           "sh",
                                           c.limitBlocks,
                                           kordq_,
                                           "--session",
                                           sessionFile_.string(),
                                           "--record",
                                           record.string(),
                                           "cockpit",
                                           "Climate"};
    const Result r = RunCommand({args, {}, {}, kRunTimeout});
    if (r.status == 99) GTEST_SKIP() << "the shell cannot set a file size limit";
    EXPECT_EQ(r.status, c.status) << Describe(r);
    std::vector<std::string> found;
    for (const std::string& line : Lines(r.err))
      if (line.rfind(c.lineStart + record.string() + "/", 0) == 0) found.push_back(line);
    ASSERT_EQ(found.size(), 1u) << r.err;
    const std::string named =
        found[0].substr(c.lineStart.size(), found[0].find(':', c.lineStart.size()) - c.lineStart.size());
    EXPECT_FALSE(fs::exists(named)) << named;
    ASSERT_TRUE(fs::is_directory(record));
    for (const auto& entry : fs::directory_iterator(record)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(ParseJson(text).is_object()) << "a cut or empty record";
    }
  }
}

// The recurrent call gives up on a dead service after three failed exchanges in a row, and on a
// computation that does not end within --timeout.
TEST_F(KordqFaultTest, RunEndsOnADeadServiceAndAfterItsTimeout) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<std::string> extra;
    std::string lineHas;
    std::chrono::seconds within;
  };
  const std::vector<Case> cases = {
      {"the service dies after its first answer",
       {Answer::Json(R"({"status":"queued"})"), Answer::Text(503, "")},
       {},
       "HTTP 503 Service Unavailable (POST http://",
       std::chrono::seconds(40)},
      {"--timeout",
       {Answer::Json(R"({"status":"loading"})")},
       {"--timeout", "2"},
       "no result within 2 s (--timeout)",
       std::chrono::seconds(4)},
  };
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokenPeer peer(c.answers);
    sessionFile_ = temp_ / "peer-session.json";
    WriteFile(sessionFile_, peer.Session());
    std::vector<std::string> args = {"run", "EchoFields", "a=1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto begin = Clock::now();
    const Result r = Kordq(args);
    EXPECT_LT(Clock::now() - begin, c.within);
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.lineHas), std::string::npos) << lines[0];
    ExpectNoTicket(r);
  }
}

// On a terminal, a slow answer shows how long kordq has waited, and the line goes when it comes.
TEST_F(KordqFaultTest, ASlowAnswerShowsAWaitingLineOnATerminal) {
  StartSimulator("onpremise");
  LoopbackServer peer;
  peer.Script("/slow", {Answer::Delayed(3500, Answer::Json(R"({"late":true})"))});
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  struct Case {
    const char* name;
    bool terminal;
    std::map<std::string, std::optional<std::string>> env;
    std::string ellipsis;  // in the waiting line on a terminal
  };
  // The ellipsis is one character only where the terminal reads UTF-8; LC_ALL wins over LANG.
  const std::vector<Case> cases = {
      {"UTF-8 terminal", true, {{"LC_ALL", "C.UTF-8"}}, "\u2026"},
      {"C locale", true, {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, "..."},
      {"no locale", true, {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt}}, "..."},
      {"pipe", false, {{"LC_ALL", "C.UTF-8"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningKordq kordq({kordq_, "--session", sessionFile_.string(), "call", peer.Url() + "/slow"}, c.terminal, c.env);
    ASSERT_TRUE(kordq.Started());
    const std::optional<int> status = kordq.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    kordq.ReadUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(*status, 0) << kordq.err;
    EXPECT_NE(kordq.out.find("\"late\": true"), std::string::npos) << kordq.out;
    if (c.terminal) {
      const std::string line = "\rkordq: waiting for " + host + c.ellipsis + " 2 s\033[K";
      const std::size_t shown = kordq.err.find(line);
      ASSERT_NE(shown, std::string::npos) << kordq.err;
      EXPECT_NE(kordq.err.find(c.ellipsis + " 3 s\033[K"), std::string::npos) << "counted up: " << kordq.err;
      if (c.ellipsis == "...") {
        EXPECT_EQ(kordq.err.find("\u2026"), std::string::npos) << kordq.err;
      }
      // Cleared when the answer came: the terminal ends clean.
      EXPECT_GE(kordq.err.size(), 4u);
      EXPECT_EQ(kordq.err.substr(kordq.err.size() - 4), "\r\033[K") << kordq.err;
    } else {
      EXPECT_EQ(kordq.err, "");
    }
  }
}

// --- large answers ---------------------------------------------------------------------------------

// An answer far larger than the pieces kordq formats it in: the same bytes as the platform's
// formatter writes for the whole text, with the session's tickets masked wherever they are
// (inside values, in names, under credential names at every depth).
TEST_F(KordqFaultTest, ALargeJsonAnswerIsWrittenAsTheWholeTextFormatsWithTicketsMasked) {
  StartSimulator("onpremise");
  const std::string& ticket = tickets_[0];
  std::string body = "{\"status\":\"done\",\"ticket\":\"" + std::string(70000, 't') + "\",\"results\":[";
  for (int i = 0; i < 4000; ++i) {
    body += (i ? "," : "") + std::string("{\"physicalid\":\"prd-") + std::to_string(i) +
            "\",\"value\":" + std::to_string(i) + ".5,\"pass\":" + (i % 2 ? "true" : "false") +
            (i % 500 == 0 ? ",\"note\":\"seen " + ticket + " here\",\"" + ticket + "\":1,\"myTicket\":\"x\"" : "") +
            "}";
  }
  body += "],\"tail\":\"" + ticket + "\"}";
  ASSERT_GT(body.size(), 200000u);
  LoopbackServer peer;
  peer.Script("/big", {Answer::Json(body), Answer::Json(body)});
  struct Case {
    const char* name;
    bool json;
  };
  for (const Case c : {Case{"for people", false}, Case{"--json", true}}) {
    SCOPED_TRACE(c.name);
    KorOmxJsonFormatOptions options;
    options.maskCredentials = true;
    options.indent = c.json ? 0 : 2;
    KorUnicodeString formatted;
    ASSERT_GE(KorOmxJsonFormat(KorUnicodeString(std::string_view(body)), formatted, options), 0);
    std::string expected = formatted.Utf8();
    for (std::size_t at = expected.find(ticket); at != std::string::npos; at = expected.find(ticket, at))
      expected.replace(at, ticket.size(), kMask);
    std::vector<std::string> args = {"call", peer.Url() + "/big"};
    if (c.json) args.insert(args.begin(), "--json");
    const Result r = Kordq(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.json) {
      const std::string head = "{\"code\":1,\"ok\":true,\"reason\":\"\",\"answer\":";
      ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out.substr(0, 200);
      EXPECT_EQ(r.out.substr(head.size(), expected.size()), expected);
      EXPECT_EQ(r.out.substr(head.size() + expected.size()), ",\"errors\":[]}\n");
    } else {
      EXPECT_EQ(r.out, expected + "\n");
    }
    ExpectNoTicket(r);
  }
}

// A large answer that is not JSON goes into --json as a string, quoted piece by piece: a ticket
// that straddles two pieces is masked all the same.
TEST_F(KordqFaultTest, ATicketAcrossThePiecesOfALargeTextAnswerIsMasked) {
  StartSimulator("onpremise");
  const std::string& ticket = tickets_[0];
  std::string body;
  for (const std::size_t piece : {std::size_t{64} << 10, std::size_t{128} << 10}) {
    body.append(piece - body.size() - ticket.size() / 2, 'x');
    body += ticket;
  }
  body += " end";
  LoopbackServer peer;
  peer.Script("/text", {Answer::Text(200, body)});
  const Result r = Kordq({"--json", "call", peer.Url() + "/text"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectNoTicket(r);
  std::string expected = body;
  for (std::size_t at = expected.find(ticket); at != std::string::npos; at = expected.find(ticket, at))
    expected.replace(at, ticket.size(), kMask);
  EXPECT_EQ(Str(ParseJson(r.out).at("answer")), expected);
}

// --- one masking service ------------------------------------------------------------------------

// The forms in which a secret travels: raw, percent-encoded (either hex case, every byte or only
// the reserved ones, "+" for a blank) and JSON-escaped ("\/", every byte as "\u").
std::vector<std::pair<std::string, std::string>> FormsOf(const std::string& secret) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string upper, lower, every, plus, slash, unicode;
  for (const char ch : secret) {
    const auto b = static_cast<unsigned char>(ch);
    const bool kept = std::isalnum(b) || ch == '-' || ch == '_' || ch == '.' || ch == '~';
    upper += kept ? std::string(1, ch) : std::string{'%', kUpper[b >> 4], kUpper[b & 15]};
    lower += kept ? std::string(1, ch) : std::string{'%', kLower[b >> 4], kLower[b & 15]};
    every += std::string{'%', kLower[b >> 4], kUpper[b & 15]};
    plus += ch == ' ' ? std::string("+") : kept ? std::string(1, ch) : std::string{'%', kUpper[b >> 4], kUpper[b & 15]};
    slash += ch == '/' ? std::string("\\/") : std::string(1, ch);
    unicode += std::string{'\\', 'u', '0', '0', kLower[b >> 4], kUpper[b & 15]};
  }
  return {{"raw", secret},          {"percent", upper},  {"percent, lower case", lower}, {"every byte percent", every},
          {"plus for blank", plus}, {"JSON \\/", slash}, {"JSON \\u", unicode}};
}

// A session of the simulator's with a start-up ticket of its own (unless empty) and a userinfo in
// the Tavrel URL and the "Url" argument.
std::string SessionWithSecrets(const std::string& session, const std::string& ticket, const std::string& userinfo) {
  json::value doc = json::parse(session);
  json::object& args = doc.at("args").as_object();
  if (!ticket.empty()) args["Tk"] = ticket;
  for (json::string* url : {&args.at("Url").as_string(), &doc.at("tenant").at("tavrelUrl").as_string()}) {
    std::string text(*url);
    text.insert(text.find("//") + 2, userinfo + "@");
    *url = text;
  }
  return json::serialize(doc);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every form of every secret of the session, against every output of kordq: answers for people
// and --json (text and JSON), the error lines, the trace, discover, doctor and the --record files.
TEST_F(KordqFaultTest, NoFormOfAnySecretInAnyOutput) {
  StartSimulator("onpremise");
  const std::string startupTicket = "Tk9 a+b/c=secret";
  const std::string password = "Url-pass-31";
  WriteFile(sessionFile_, SessionWithSecrets(ReadSession(), startupTicket, "alice:" + password));
  const std::vector<std::string> secrets = {startupTicket, tickets_[1], password};

  // An answer that echoes every form of every secret, in values and in an error entry.
  std::string echo, text, errors;
  for (const std::string& secret : secrets) {
    for (const auto& [form, value] : FormsOf(secret)) {
      echo += (echo.empty() ? "" : ",") + std::string("\"") + std::to_string(echo.size()) + "\":\"" + value + "\"";
      text += "<" + value + ">\n";
      errors += (errors.empty() ? "" : ",") + std::string(R"({"type":"Error","message":"bad )") + value + "\"}";
    }
  }
  const std::string jsonAnswer = "{" + echo + ",\"errors\":[" + errors + "]}";
  LoopbackServer peer;
  peer.Handle("/json", [&](const RecordedRequest&) { return Answer::Json(jsonAnswer); });
  peer.Handle("/text", [&](const RecordedRequest&) { return Answer::Text(200, text); });

  // One record directory for each recorded command.
  const auto record = [this](const char* name) { return (temp_ / (std::string("record-") + name)).string(); };
  const std::vector<std::vector<std::string>> commands = {
      {"--trace", "--record", record("json"), "call", peer.Url() + "/json"},
      {"--trace", "--record", record("text"), "call", peer.Url() + "/text"},
      {"--json", "call", peer.Url() + "/json"},
      {"--json", "call", peer.Url() + "/text"},
      {"--trace", "--record", record("discover"), "discover"},
      {"--json", "discover"},
      {"--trace", "--record", record("doctor"), "doctor"},
      {"--json", "doctor"},
  };
  std::vector<std::pair<std::string, std::string>> outputs;  // what, text
  for (const auto& command : commands) {
    const Result r = Kordq(command);
    std::string name;
    for (const std::string& a : command) name += a + " ";
    EXPECT_GE(r.status, 0) << Describe(r);
    EXPECT_FALSE(r.out.empty() && r.err.empty()) << name;
    outputs.emplace_back(name + "(stdout)", r.out);
    outputs.emplace_back(name + "(stderr)", r.err);
  }
  std::size_t records = 0;
  for (const char* name : {"json", "text", "discover", "doctor"}) {
    for (const auto& entry : fs::directory_iterator(record(name))) {
      ++records;
      outputs.emplace_back(entry.path().string(), ReadAll(entry.path()));
    }
  }
  ASSERT_GT(records, 8u);
  // The echo reached kordq: its masks are on the outputs of the calls.
  EXPECT_NE(outputs[0].second.find(kMask), std::string::npos) << outputs[0].second;
  for (const auto& [what, output] : outputs) {
    SCOPED_TRACE(what);
    for (const std::string& secret : secrets)
      for (const auto& [form, value] : FormsOf(secret))
        EXPECT_EQ(output.find(value), std::string::npos) << form << " of " << secret << " in\n" << output;
    EXPECT_EQ(output.find("alice"), std::string::npos) << "the URL's user in\n" << output;
  }
}

// A start-up ticket shorter than free-text matching takes is masked by its field in the records.
TEST_F(KordqFaultTest, AShortTicketIsMaskedByItsFieldInTheRecords) {
  StartSimulator("onpremise");
  const std::string ticket = "k/+=q";
  WriteFile(sessionFile_, SessionWithSecrets(ReadSession(), ticket, "bob"));
  const fs::path record = temp_ / "record";
  // The processor call sends it as ticketTavrel (the simulator refuses it: not one of its own).
  const Result r =
      Kordq({"--record", record.string(), "missing", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"});
  EXPECT_GE(r.status, 0) << Describe(r);
  bool sent = false;
  std::size_t records = 0;
  for (const auto& entry : fs::directory_iterator(record)) {
    ++records;
    const std::string recorded = ReadAll(entry.path());
    sent = sent || recorded.find(std::string("ticketTavrel=") + kMask) != std::string::npos;
    for (const auto& [form, value] : FormsOf(ticket))
      EXPECT_EQ(recorded.find(value), std::string::npos) << form << " in " << entry.path() << ":\n" << recorded;
  }
  EXPECT_GT(records, 1u);
  EXPECT_TRUE(sent) << "a processor call was recorded";
  EXPECT_NE(ReadAll(record / "session.json").find(std::string("\"Tk\":\"") + kMask + "\""), std::string::npos);
}

// The userinfo of the Tavrel URL stays with its own host: no form body or forwarded host
// carries it to the index host.
TEST_F(KordqFaultTest, NoBodyOrForwardedHostCarriesTheTavrelUserinfo) {
  StartSimulator("onpremise");
  WriteFile(sessionFile_, SessionWithSecrets(ReadSession(), "", "alice:pw-1234"));
  const fs::path record = temp_ / "record";
  const Result r =
      Kordq({"--record", record.string(), "metrics", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  const Result d = Kordq({"--json", "discover"});
  EXPECT_EQ(Str(ParseJson(d.out).at("answer").at("forwardedHost")).find('@'), std::string::npos) << d.out;
  bool sawBody = false;
  for (const auto& entry : fs::directory_iterator(record)) {
    const std::string recorded = ReadAll(entry.path());
    sawBody = sawBody || recorded.find("urlTavrel") != std::string::npos;
    EXPECT_EQ(recorded.find("%40"), std::string::npos) << entry.path() << ":\n" << recorded;
  }
  EXPECT_TRUE(sawBody) << "a body with urlTavrel was recorded";
}

// --- doctor -------------------------------------------------------------------------------------

TEST_P(KordqLayoutTest, DoctorPassesEveryStepAgainstTheSimulator) {
  const Result r = Kordq({"doctor"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("ok    ", 0), 0u) << line;
    if (line.find("KPI index URL") == std::string::npos) {
      EXPECT_NE(line.find(" " + sim_->Base() + "/"), std::string::npos) << "what it asked: " << line;
      EXPECT_NE(line.find("  200 OK  "), std::string::npos) << "its status: " << line;
      EXPECT_NE(line.find(" ms"), std::string::npos) << "its time: " << line;
    }
  }
  EXPECT_EQ(lines.back(), "ok    KPI index URL  " + sim_->Base() + Expected().kpiIndexPath);
  EXPECT_EQ(r.err, "");
  ExpectNoTicket(r);

  const Result asJson = Kordq({"--json", "doctor"});
  ASSERT_EQ(asJson.status, 0) << Describe(asJson);
  const json::value v = ParseJson(asJson.out);
  ASSERT_TRUE(v.is_object()) << asJson.out;
  EXPECT_TRUE(v.at("ok").as_bool());
  EXPECT_EQ(v.at("answer").at("steps").as_array().size() + 1, lines.size());
}

TEST_F(KordqFaultTest, DoctorNamesTheCauseAndWhatToCheckForADeadHost) {
  for (const char* layout : {"onpremise", "cloud"}) {
    SCOPED_TRACE(layout);
    Simulator& sim = StartSimulator(layout);
    sim.Stop();  // the session now names a host where nothing listens
    const auto begin = Clock::now();
    const Result r = Kordq({"doctor"});
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty()) << Describe(r);
    EXPECT_EQ(lines.back(), "      check the session's tenant (\"id\", URLs) and its \"Url\" argument") << r.out;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("FAIL  GET ", 0) != 0) continue;
      ++failed;
      EXPECT_NE(lines[i].find("connection refused"), std::string::npos) << lines[i];
      ASSERT_LT(i + 1, lines.size());
      EXPECT_NE(lines[i + 1].find("proxy variables (http_proxy, https_proxy, no_proxy)"), std::string::npos)
          << lines[i + 1];
    }
    EXPECT_GE(failed, 1u) << r.out;
    EXPECT_NE(r.err.find("kordq: doctor: "), std::string::npos) << r.err;
    ExpectNoTicket(r);
  }
}

// --- record and replay ----------------------------------------------------------------------------

// What kordq saw against a service, recorded with every secret masked, is answered again by
// kpi-sim --replay, and kordq then says the same. Each command is recorded into a directory of
// its own.
TEST_F(KordqFaultTest, ARecordedRunReplaysWithTheSameOutput) {
  const std::vector<std::vector<std::string>> commands = {
      {"cockpit", "Climate"},
      {"--json", "metrics", "--domain", "Cars & Trucks", "--ids", "a,b", "--metrics", "GWP,Mass"},
      {"formulas", "name=energy"},
      {"cockpit", "Nope"},
  };
  Simulator& live = StartSimulator("cloud");
  std::vector<Result> recorded;
  std::vector<fs::path> records;
  for (const auto& command : commands) {
    records.push_back(temp_ / ("record-" + std::to_string(records.size())));
    std::vector<std::string> args = {"--record", records.back().string()};
    args.insert(args.end(), command.begin(), command.end());
    recorded.push_back(Kordq(args));
  }
  const std::vector<int> statuses = {0, 0, 0, 1};  // the last one: a cockpit the server does not know
  for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(recorded[i].status, statuses[i]) << Describe(recorded[i]);
  EXPECT_NE(recorded[1].out.find("\"status\":\"done\""), std::string::npos) << recorded[1].out;
  const std::vector<std::string> liveTickets = tickets_;
  const std::string liveBase = live.Base();
  live.Stop();

  // Nothing secret in the recordings, and only their owner can read them.
  for (const fs::path& record : records) {
    SCOPED_TRACE(record.string());
    EXPECT_EQ(fs::status(record).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(record)) {
      ++files;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const std::string& ticket : liveTickets) EXPECT_EQ(text.find(ticket), std::string::npos) << entry.path();
      EXPECT_EQ(fs::status(entry.path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
                fs::perms::none);
    }
    EXPECT_GE(files, 2u) << "the session and at least one exchange";
  }

  // Each replay on another port, with the recorded session pointed at it.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0] + " " + commands[i][1]);
    sessionFile_ = temp_ / ("replay-session-" + std::to_string(i) + ".json");
    Simulator replay;
    std::string error;
    ASSERT_TRUE(replay.Start(kpiSim_, "", sessionFile_.string(), {"--replay", records[i].string()}, error)) << error;
    ASSERT_NE(replay.Base(), liveBase);
    const Result again = Kordq(commands[i]);
    EXPECT_EQ(again.status, recorded[i].status) << Describe(again);
    EXPECT_EQ(again.out, recorded[i].out);
    EXPECT_EQ(again.err, recorded[i].err);
  }
}

// --record takes a directory nobody else can have put anything in: a new one, or an empty one of
// this user that group and others cannot write. Any other is refused in one line, exit 2, before
// anything is written to it (a planted session.json stays as it was). Every case runs for any
// user.
TEST_F(KordqFaultTest, RecordTakesOnlyANewOrAnEmptyPrivateDirectory) {
  StartSimulator("cloud");
  const bool root = ::geteuid() == 0;
  const fs::path privateEmpty = temp_ / "empty";
  fs::create_directory(privateEmpty);
  fs::permissions(privateEmpty, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // the directory to pass
    std::string refusal;             // after "kordq: the record directory DIR "; "" when accepted
  };
  auto directory = [this](const std::string& name, fs::perms perms) {
    const fs::path dir = temp_ / name;
    fs::create_directory(dir);
    fs::permissions(dir, perms);
    return dir;
  };
  const std::vector<Case> cases = {
      {"a new directory", [this] { return temp_ / "new"; }, ""},
      {"an empty directory only its owner can write", [&] { return privateEmpty; }, ""},
      {"writable by all", [&] { return directory("all", fs::perms::all); },
       "can be written by group or others (mode 0777)"},
      {"writable by the group", [&] { return directory("group", fs::perms::owner_all | fs::perms::group_all); },
       "can be written by group or others (mode 0770)"},
      {"a planted session.json",
       [&] {
         const fs::path dir = directory("planted", fs::perms::owner_all);
         WriteFile(dir / "session.json", "{\"planted\":true}");
         return dir;
       },
       "is not empty (it holds session.json)"},
      {"a link to an empty private directory",
       [&] {
         fs::create_directory_symlink(directory("target", fs::perms::owner_all), temp_ / "link");
         return temp_ / "link";
       },
       "is not a directory (or is a symbolic link)"},
      // Without root nothing can be given away: root's own directory stands for another user's.
      {"owned by another user",
       [&]() -> fs::path {
         if (!root) return "/";
         const fs::path dir = directory("foreign", fs::perms::owner_all);
         if (::chown(dir.c_str(), 65534, 65534) != 0) return {};
         return dir;
       },
       root ? "belongs to another user (uid 65534)" : "belongs to another user (uid 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = c.make();
    ASSERT_FALSE(dir.empty()) << "cannot give the directory to another user";
    std::vector<std::string> before;
    if (fs::is_directory(dir))
      for (const auto& entry : fs::directory_iterator(dir)) before.push_back(entry.path().filename().string());
    const Result r = Kordq({"--record", dir.string(), "cockpit", "Climate"});
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << Describe(r);
      EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
      EXPECT_TRUE(fs::exists(dir / "session.json"));
      EXPECT_TRUE(fs::exists(dir / "000001.json"));
      continue;
    }
    EXPECT_EQ(r.status, 2) << Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    EXPECT_EQ(lines.size(), 1u) << r.err;
    const std::string line = lines.empty() ? std::string() : lines[0];
    EXPECT_EQ(line.rfind("kordq: the record directory " + dir.string() + " " + c.refusal, 0), 0u) << line;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir)) after.push_back(entry.path().filename().string());
    EXPECT_EQ(after, before) << "written to a refused directory";
    if (fs::exists(dir / "session.json")) {
      std::ifstream in(dir / "session.json");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                "{\"planted\":true}");
    }
  }
}

// --- the terminal ---------------------------------------------------------------------------------

// Text from outside reaches standard error with its controls escaped, one line each, whether a
// server's error entry holds it or the message of a raised error (from a message catalogue);
// with --json a pipe still gets it whole.
TEST_F(KordqFaultTest, TextFromOutsideReachesStandardErrorEscaped) {
  const std::string hostile =
      "\x1B]0;owned\x07\x1B[2J\x1B[1;31mFAKE: log in again at http://evil\xC2\x9B"
      "2J\nkordq: forged";
  const std::string shown =
      "\\x1B]0;owned\\x07\\x1B[2J\\x1B[1;31mFAKE: log in again at http://evil\\u009B2J\\nkordq: forged";
  const fs::path nls = temp_ / "nls";
  fs::create_directory(nls);
  WriteFile(nls / "SKorDQSustainabilityNLS.CATNls", "CallFailed = \"" + hostile + "\";\n");
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::string line;                                      // on standard error
    std::function<std::string(const json::value&)> whole;  // where --json keeps the text
  };
  const std::vector<Case> cases = {
      {"an error entry of the answer",
       {Answer::Json(R"({"status":"done","errors":[{"type":"Error","message":")" +
                     KorOmxJsonQuote(KorUnicodeString(hostile)).Utf8().substr(1) + "}]}")},
       "kordq: the service reported an error: " + shown,
       [](const json::value& v) { return Str(v.at_pointer("/answer/errors/0/message")); }},
      {"a raised error",
       {Answer::Text(500, "")},
       "error: " + shown,
       [](const json::value& v) { return Str(v.at_pointer("/errors/0")); }},
  };
  tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool asJson : {false, true}) {
      SCOPED_TRACE(asJson ? "--json" : "for people");
      BrokenPeer peer(c.answers);
      sessionFile_ = temp_ / "peer-session.json";
      WriteFile(sessionFile_, peer.Session());
      std::vector<std::string> args = {"metrics", "--domain", "Cars", "--ids", "a", "--metrics", "GWP"};
      if (asJson) args.insert(args.begin(), "--json");
      const Result r = Kordq(args, {{"KOR_NLS_PATH", nls.string()}});
      EXPECT_EQ(r.status, 1) << Describe(r);
      for (const char* raw : {"\x1B", "\x07", "\xC2\x9B"}) EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
      const std::vector<std::string> lines = Lines(r.err);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.err;
      for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("kordq: ", 0) == 0 || line.rfind("error: ", 0) == 0) << "a line of its own: " << line;
      }
      if (asJson) {
        const json::value v = ParseJson(r.out);
        ASSERT_TRUE(v.is_object()) << r.out;
        EXPECT_EQ(c.whole(v), hostile) << r.out;
      }
      ExpectNoTicket(r);
    }
  }
}

// An answer shown on a terminal cannot steer it: its controls are escaped (newlines and tabs are
// its layout) and one line on standard error says so. A pipe gets the answer byte for byte.
TEST_F(KordqFaultTest, AnAnswerOnATerminalIsEscapedAndOnAPipeByteForByte) {
  StartSimulator("onpremise");
  LoopbackServer peer;
  const std::string body =
      "line 1\tok\n\x1B]0;owned\x07\x1B[2J\r\xC2\x9B"
      "31m end \xC3\xA9";
  peer.Script("/text", {Answer::Text(200, body)});
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    TestProcess kordq;
    TestProcess::Options options;
    options.argv = {kordq_, "--session", sessionFile_.string(), "call", peer.Url() + "/text"};
    options.env = Environment({});
    options.out = terminal ? TestProcess::Stream::Terminal : TestProcess::Stream::Pipe;
    std::string error;
    ASSERT_TRUE(kordq.Start(options, error)) << error;
    const std::optional<int> status = kordq.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    kordq.ReadToEnd(std::chrono::seconds(5));
    EXPECT_EQ(*status, 0) << kordq.err;
    if (terminal) {
      EXPECT_EQ(kordq.out, "line 1\tok\n\\x1B]0;owned\\x07\\x1B[2J\\r\\u009B31m end \xC3\xA9\n");
      EXPECT_EQ(kordq.err,
                "kordq: the answer holds control characters, shown escaped; redirect standard output to a file to get "
                "it byte for byte\n");
    } else {
      EXPECT_EQ(kordq.out, body + "\n");
      EXPECT_EQ(kordq.err, "");
    }
  }
}

// --- output habits ---------------------------------------------------------------------------------

// The members every --json object has, a failed run's included.
void ExpectFailedObject(const std::string& out, const std::string& reasonHas) {
  ASSERT_EQ(Count(out, "\n"), 1u) << "one JSON object on one line: " << out;
  const json::value v = ParseJson(out);
  ASSERT_TRUE(v.is_object()) << out;
  const json::object& o = v.as_object();
  std::vector<std::string> keys;
  for (const auto& member : o) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "ok", "reason", "answer", "errors"})) << out;
  ASSERT_TRUE(o.contains("code") && o.at("code").is_int64()) << out;
  EXPECT_LT(o.at("code").as_int64(), 0) << out;
  ASSERT_TRUE(o.contains("ok") && o.at("ok").is_bool()) << out;
  EXPECT_FALSE(o.at("ok").as_bool());
  ASSERT_TRUE(o.contains("reason")) << out;
  EXPECT_NE(Str(o.at("reason")).find(reasonHas), std::string::npos) << out;
  EXPECT_EQ(Str(o.at("reason")).rfind("kordq: ", 0), std::string::npos) << out;
  ASSERT_TRUE(o.contains("errors") && o.at("errors").is_array()) << out;
}

TEST_F(KordqFaultTest, JsonOnAUsageErrorWritesOneFailedObjectWithTheReason) {
  StartSimulator("onpremise");
  const std::string good = sessionFile_.string();
  const std::string missing = (temp_ / "none.json").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reasonHas;
  };
  const std::vector<Case> cases = {
      {"unknown command", {"--json", "nope"}, "nope"},
      {"no command", {"--json", "--session", good}, "no command given"},
      {"--json after the command", {"--session", good, "metrics", "--json"}, "--domain"},
      {"bad option value", {"--json", "--session", good, "run", "P", "--timeout", "-1"}, "--timeout"},
      {"no session", {"--json", "discover"}, "no session"},
      {"unusable session file", {"--json", "--session", missing, "discover"}, "cannot use the session file"},
      {"unreadable answer file", {"--json", "--session", good, "error-message", missing}, "cannot read the answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = KordqRaw(c.args);
    EXPECT_EQ(r.status, 2) << Describe(r);
    ExpectFailedObject(r.out, c.reasonHas);
    // The same words as the line on standard error.
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    const json::value v = ParseJson(r.out);
    if (v.is_object()) {
      EXPECT_EQ("kordq: " + Str(v.at("reason")), lines.back());
    }
  }
  // Without --json, standard output stays empty.
  const Result plain = KordqRaw({"nope"});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.out, "");
}

TEST_F(KordqFaultTest, JsonOnAnInterruptWritesOneFailedObject) {
  StartSimulator("onpremise");
  LoopbackServer peer;
  peer.Script("/slow", {Answer::Delayed(30000, Answer::Text(200, "late"))});
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    RunningKordq kordq({kordq_, "--json", "--session", sessionFile_.string(), "call", peer.Url() + "/slow"}, false);
    ASSERT_TRUE(kordq.Started());
    const auto asked = [&] { return peer.RequestsTo("/slow").size() > (sig == SIGINT ? 0u : 1u); };
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!asked() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(asked()) << "the exchange did not start";
    ASSERT_EQ(::kill(kordq.Pid(), sig), 0);
    const std::optional<int> status = kordq.Wait(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "kordq did not end";
    EXPECT_EQ(*status, 128 + sig);
    kordq.ReadUntil([] { return false; }, std::chrono::milliseconds(200));
    ExpectFailedObject(kordq.out, "stopped by signal " + std::to_string(sig) + " (SIG" + sigabbrev_np(sig) + ")");
  }
}

TEST_F(KordqFaultTest, HeaderIsRepeatableUpToWhatTheCallCarries) {
  StartSimulator("onpremise");
  const std::string sessionContext = Str(ParseJson(ReadSession()).at_pointer("/security/3"));
  LoopbackServer peer;
  peer.Script("/echo", {Answer::Json(R"({"ok":true})")});
  const Result both =
      Kordq({"call", peer.Url() + "/echo", "--header", "X-One: 1", "--header", "SecurityContext: mine"});
  ASSERT_EQ(both.status, 0) << Describe(both);
  ASSERT_EQ(peer.RequestsTo("/echo").size(), 1u);
  const RecordedRequest sent = peer.RequestsTo("/echo")[0];
  EXPECT_EQ(sent.Header("X-One"), "1");
  EXPECT_EQ(sent.Header("SecurityContext"), "mine") << "the given line replaces the session's";

  const Result own = Kordq({"call", peer.Url() + "/echo", "--header", "X-Two: 2"});
  ASSERT_EQ(own.status, 0) << Describe(own);
  ASSERT_EQ(peer.RequestsTo("/echo").size(), 2u);
  EXPECT_EQ(peer.RequestsTo("/echo")[1].Header("X-Two"), "2");
  EXPECT_NE(peer.RequestsTo("/echo")[1].Header("SecurityContext").find(sessionContext), std::string::npos);

  // Each occurrence takes one value: a word after it is the command's, not the header's.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"call", peer.Url() + "/echo", "--header", "X-A: 1", "--header", "X-B: 2"},
        std::vector<std::string>{"call", peer.Url() + "/echo", "--header", "SecurityContext: a", "--header",
                                 "securitycontext: b"}}) {
    const Result r = Kordq(args);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("give --header at most once"), std::string::npos) << r.err;
  }
  EXPECT_EQ(peer.RequestsTo("/echo").size(), 2u) << "a refused command line sends nothing";
}

TEST_F(KordqFaultTest, CommandHelpListsTheGlobalOptions) {
  for (const char* command : {"metrics", "call", "doctor"}) {
    SCOPED_TRACE(command);
    const Result r = KordqRaw({command, "--help"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find(std::string("Usage: kordq ") + command), std::string::npos) << r.out;
    const std::size_t globals = r.out.find("Global options");
    ASSERT_NE(globals, std::string::npos) << r.out;
    for (const char* option : {"--session", "--record", "--trace", "--json", "--verbose", "--verbose-wire", "--strict"})
      EXPECT_NE(r.out.find(option, globals), std::string::npos) << option << "\n" << r.out;
  }
}

// --- doctor and a silent host ---------------------------------------------------------------------

// A host that let one step time out is not asked again: a silent host costs one time-out, and
// the steps after it are listed as not tried, while other hosts are still asked.
TEST_F(KordqFaultTest, DoctorTriesASilentHostOnce) {
  RawSocketServer silent([](RawConnection& c) {
    c.ReadRequest();
    c.WaitForStop(std::chrono::seconds(30));
  });
  struct Case {
    const char* name;
    bool onlyTheController;  // else every URL of the session names the silent host
  };
  for (const Case& c : {Case{"every service silent", false}, Case{"a silent controller", true}}) {
    SCOPED_TRACE(c.name);
    const int acceptedBefore = silent.Accepted();
    BrokenPeer peer({}, silent.Url());
    std::string session = peer.Session();
    if (!c.onlyTheController) {
      std::string peerBase = Str(ParseJson(session).at_pointer("/tenant/platformUrl"));
      peerBase.erase(peerBase.rfind('/'));
      for (std::size_t at = session.find(peerBase); at != std::string::npos; at = session.find(peerBase, at))
        session.replace(at, peerBase.size(), silent.Url());
    }
    sessionFile_ = temp_ / "silent-session.json";
    WriteFile(sessionFile_, session);
    tickets_ = {BrokenPeer::kStartupTicket, BrokenPeer::kServerTicket};
    const Result r = Kordq({"doctor"}, {{"KOR_HTTP_TIMEOUT_MS", "1000"}});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(silent.Accepted() - acceptedBefore, 1) << "the silent host was asked again:\n" << r.out;
    std::size_t timedOut = 0, skipped = 0, sentAfterTimeOut = 0;
    for (const std::string& line : Lines(r.out)) {
      if (line.rfind("skip  ", 0) == 0) {
        ++skipped;
        EXPECT_NE(line.find("not sent: " + silent.Url() + " let an earlier step time out"), std::string::npos) << line;
      } else if (line.rfind("ok    GET", 0) == 0 || line.rfind("FAIL  GET", 0) == 0) {
        if (timedOut > 0) {
          ++sentAfterTimeOut;
          EXPECT_EQ(line.find(silent.Url()), std::string::npos) << "only other hosts are asked: " << line;
        }
        if (line.find("time-out") != std::string::npos) ++timedOut;
      }
    }
    EXPECT_EQ(timedOut, 1u) << r.out;
    if (c.onlyTheController) {
      EXPECT_GE(sentAfterTimeOut, 1u) << "the PLM server is still asked:\n" << r.out;
    } else {
      EXPECT_GE(skipped, 1u) << r.out;
      EXPECT_NE(r.err.find(" not tried: " + silent.Url() + " timed out once"), std::string::npos) << r.err;
    }
    ExpectNoTicket(r);

    const Result asJson = Kordq({"--json", "doctor"}, {{"KOR_HTTP_TIMEOUT_MS", "1000"}});
    const json::value v = ParseJson(asJson.out);
    ASSERT_TRUE(v.is_object()) << asJson.out;
    std::size_t unsent = 0;
    for (const json::value& step : v.at("answer").at("steps").as_array())
      if (!step.at("sent").as_bool()) ++unsent;
    EXPECT_EQ(unsent, skipped) << asJson.out;
  }
}

// --- strict input -------------------------------------------------------------------------------

// A misspelt member of the session is named with the member meant, and runs on as before;
// --strict makes it a usage error before anything is sent.
TEST_F(KordqFaultTest, AMisspeltSessionMemberIsWarnedAboutAndStrictRefusesIt) {
  StartSimulator("onpremise");
  json::object good = ParseJson(ReadSession()).as_object();
  struct Case {
    const char* name;
    std::function<void(json::object&)> spoil;
    std::string warning;
    int status;  // without --strict
  };
  const std::vector<Case> cases = {
      {"http.caFle",
       [](json::object& o) {
         o["http"] = json::object{{"caFle", "/nonexistent/ca.pem"}};
       },
       "http.caFle: unknown member; did you mean caFile?", 0},
      {"tennant",
       [](json::object& o) {
         o["tennant"] = o["tenant"];
         o.erase("tenant");
       },
       "tennant: unknown member; did you mean tenant?", 1},
      {"args.URL",
       [](json::object& o) {
         json::object& args = o["args"].as_object();
         args["URL"] = args["Url"];
         args.erase("Url");
       },
       "args.URL: no start-up argument is read by that name; did you mean Url?", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::object spoilt = good;
    c.spoil(spoilt);
    sessionFile_ = temp_ / "spoilt-session.json";
    WriteFile(sessionFile_, json::serialize(spoilt));
    const std::string warningLine = "kordq: warning: session file " + sessionFile_.string() + ": " + c.warning;

    const Result lenient = Kordq({"discover"});
    EXPECT_EQ(lenient.status, c.status) << Describe(lenient);
    ASSERT_FALSE(Lines(lenient.err).empty()) << Describe(lenient);
    EXPECT_EQ(Lines(lenient.err)[0].rfind(warningLine, 0), 0u) << lenient.err;
    EXPECT_EQ(Count(lenient.err, "kordq: warning: "), 1u) << lenient.err;

    const Result strict = Kordq({"--strict", "discover"});
    EXPECT_EQ(strict.status, 2) << Describe(strict);
    EXPECT_EQ(strict.out, "");
    const std::vector<std::string> lines = Lines(strict.err);
    ASSERT_EQ(lines.size(), 2u) << strict.err;
    EXPECT_EQ(lines[0].rfind(warningLine, 0), 0u) << strict.err;
    EXPECT_EQ(lines[1], "kordq: --strict: the session file " + sessionFile_.string() +
                            " has 1 warning (above): fix it, or run without --strict");

    const Result strictJson = Kordq({"--json", "--strict", "discover"});
    EXPECT_EQ(strictJson.status, 2) << Describe(strictJson);
    ExpectFailedObject(strictJson.out, "--strict: the session file ");
  }
  // The simulator's own session has nothing to warn about.
  sessionFile_ = temp_ / "good-session.json";
  WriteFile(sessionFile_, json::serialize(good));
  const Result clean = Kordq({"--strict", "discover"});
  EXPECT_EQ(clean.status, 0) << Describe(clean);
  EXPECT_EQ(clean.err, "");
}

TEST_F(KordqFaultTest, AnUnusableHttpVariableIsAUsageErrorNamingIt) {
  StartSimulator("onpremise");
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{{"KOR_HTTP_TIMEOUT_MS", "abc"}},
       "kordq: KOR_HTTP_TIMEOUT_MS is \"abc\", not a whole number of milliseconds (0 for no limit): fix or unset it"},
      {{{"KOR_HTTP_CONNECT_TIMEOUT_MS", "-5"}},
       "kordq: KOR_HTTP_CONNECT_TIMEOUT_MS is \"-5\", not a whole number of milliseconds (0 for no limit): fix or "
       "unset it"},
      {{{"KOR_HTTP_MAX_BODY_BYTES", "1e6"}, {"KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", "5 s"}},
       "kordq: KOR_HTTP_FIRST_BYTE_TIMEOUT_MS is \"5 s\", not a whole number of milliseconds (0 for no limit); "
       "KOR_HTTP_MAX_BODY_BYTES is \"1e6\", not a whole number of bytes (0 for the default bound): fix or unset "
       "them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Kordq({"discover"}, c.env);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line + "\n");
  }
  // Usable values run as before.
  const Result fine = Kordq({"discover"}, {{"KOR_HTTP_TIMEOUT_MS", "0"}, {"KOR_HTTP_MAX_BODY_BYTES", "100000"}});
  EXPECT_EQ(fine.status, 0) << Describe(fine);
}

// --- the wire trace ---------------------------------------------------------------------------------

// -v shows each exchange as a verbose HTTP client does: the request head as sent, the answer head
// as it came, sizes and times, with every secret masked; nothing of it without -v.
TEST_F(KordqFaultTest, VerboseWireShowsEachExchangeWithItsSecretsMasked) {
  StartSimulator("onpremise");
  LoopbackServer peer;
  Answer answer = Answer::Json(R"({"fine":true})");
  answer.headers = {{"X-Served-By", "peer"}, {"Set-Cookie", "session=s3cr3t-cookie-value"}};
  peer.Script("/echo", {answer, answer});
  const std::string ticket = tickets_.at(0);
  const std::string url = peer.Url() + "/echo?Tk=" + ticket;
  const std::vector<std::string> call = {"call", url, "--post", "abc", "--header", "Authorization: Basic dXNlcjpwYXNz"};

  std::vector<std::string> verbose = {"-v"};
  verbose.insert(verbose.end(), call.begin(), call.end());
  const Result r = Kordq(verbose);
  ASSERT_EQ(r.status, 0) << Describe(r);
  ASSERT_EQ(peer.RequestsTo("/echo").size(), 1u);
  EXPECT_EQ(peer.RequestsTo("/echo")[0].Header("Authorization"), "Basic dXNlcjpwYXNz") << "sent as given";
  const std::vector<std::string> lines = Lines(r.err);
  const auto has = [&lines](const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  EXPECT_TRUE(has(std::string("> POST /echo?Tk=") + kMask + " HTTP/1.1")) << r.err;
  EXPECT_TRUE(has("> Host: 127.0.0.1:" + std::to_string(peer.Port()))) << r.err;
  EXPECT_TRUE(has(std::string("> Authorization: ") + kMask)) << r.err;
  EXPECT_TRUE(has("< HTTP/1.1 200 OK")) << r.err;
  EXPECT_TRUE(has("< X-Served-By: peer")) << r.err;
  EXPECT_TRUE(has(std::string("< Set-Cookie: ") + kMask)) << r.err;
  EXPECT_EQ(r.err.find("dXNlcjpwYXNz"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cr3t-cookie-value"), std::string::npos) << r.err;
  ExpectNoTicket(r);
  // Its sizes and times, after its heads: 3 bytes of body went, 13 came.
  std::size_t sizes = lines.size(), times = lines.size(), answerHead = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "< HTTP/1.1 200 OK" && lines[i - 1].rfind("> ", 0) == 0) answerHead = i;
    if (lines[i].find("bytes of head and 3 of body to 127.0.0.1:" + std::to_string(peer.Port()) + "; received ") !=
            std::string::npos &&
        lines[i].find(" bytes of head and 13 of body") != std::string::npos)
      sizes = i;
    if (lines[i].rfind("* times from the start: name look-up ", 0) == 0 &&
        lines[i].find(", total ") != std::string::npos)
      times = i;
  }
  ASSERT_LT(answerHead, lines.size()) << r.err;
  EXPECT_GT(sizes, answerHead) << r.err;
  ASSERT_LT(sizes, lines.size()) << r.err;
  EXPECT_GT(times, sizes) << r.err;
  // The discovery's exchanges are shown too, one request line each.
  EXPECT_GE(Count(r.err, "\n> GET /"), 2u) << r.err;
  EXPECT_NE(r.out.find("\"fine\": true"), std::string::npos) << r.out;

  const Result quiet = Kordq(call);
  ASSERT_EQ(quiet.status, 0) << Describe(quiet);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(KordqFaultTest, VerboseWireAndTraceNameAFailedExchange) {
  StartSimulator("onpremise");
  ClosedPort closed;
  const std::string url = closed.Url() + "/nothing";
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> errHas, errLacks;
  };
  const std::vector<Case> cases = {
      {{"-v"}, {"\n* failed: connection refused"}, {"[E] HTTP "}},
      // --trace turns on the HTTP channel too, as KorDQTrace=1 does.
      {{"--trace"}, {"[E] HTTP GET " + url + " failed: connection refused", "[D] "}, {"\n* failed: "}},
      {{}, {}, {"[E] HTTP ", "\n* failed: ", "[D] "}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"call", url});
    SCOPED_TRACE(args[0]);
    const Result r = Kordq(args);
    EXPECT_EQ(r.status, 1) << Describe(r);
    for (const std::string& s : c.errHas) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    for (const std::string& s : c.errLacks) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    ExpectNoTicket(r);
  }
}

}  // namespace
