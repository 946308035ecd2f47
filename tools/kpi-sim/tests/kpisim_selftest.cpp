// Tests of the services simulator: form parsing, the processors' arithmetic, every route with
// its authorisation, both recurrent protocols to completion, the fault switches, the session
// file, and the built binary's start-up line, exit status and command-line errors.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "Fixtures.h"
#include "Forms.h"
#include "Processors.h"
#include "Recording.h"
#include "Session.h"
#include "Simulator.h"

// Tests the simulator at three levels: its parsing, processor and session functions called
// directly, a Simulator run inside the test process and reached over loopback HTTP, and the built
// program run as a child process. SimTest owns the server and the client for the second level; its
// tests take the tickets from the running simulator, build a body with UtilitiesBody or ClientBody
// and send it with PostForm. For the third level, Spawn starts the program, ReadLine waits for its
// announcement, from which the port is read, and WaitExit collects the exit status.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace kpisim;
using namespace std::chrono_literals;

// The tests treat this directory as read-only: those that need damaged data copy it into a TempDir
// first, and others compare HTTP answers with the files in it.
const fs::path kDataDir = KPISIM_TEST_DATA_DIR;

// Opens the file in binary mode so that comparisons with an HTTP body are byte for byte. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses the error_code overload, so that text which is not JSON is recorded as a test failure
// showing that text instead of ending in an exception. The value returned is then null.
json::value Parse(const std::string& text) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  EXPECT_FALSE(ec) << "not JSON: " << text;
  return value;
}

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kpisim-test-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer it is given, so pattern has to be writable and
    // path_ can be set only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // failure is ignored.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Holds one simulator and one client for it. Both pointers are null until a test calls Start,
// which it does itself because the options differ from test to test.
class SimTest : public ::testing::Test {
 protected:
  // Each call loads the fixtures and draws new tickets, so a test has to ask sim_ for the tickets
  // after starting it. The client comes last because it needs the port of the started server.
  void Start(const Options& options = Options()) {
    sim_ = std::make_unique<Simulator>(options, Fixtures::Load(kDataDir), Tickets::Random());
    sim_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", sim_->Port());
    client_->set_connection_timeout(5);
    // In seconds. A server that never answers then gives a failed request instead of a test that
    // hangs.
    client_->set_read_timeout(10);
  }
  // Does nothing when Start was never called, so loops that run several simulators can call it at
  // the head of each round, including the first. After a test that stopped the simulator itself,
  // it calls Stop a second time.
  void TearDown() override {
    client_.reset();
    if (sim_) sim_->Stop();
  }

  // With no argument this is the context the protected routes accept; tests of refusals pass
  // another value or send no such header.
  static httplib::Headers Context(const std::string& value = kSecurityContext) {
    return {{"SecurityContext", value}};
  }

  // The security context is sent unless the caller passes other headers, so leaving it out takes
  // an explicit {}. The content type carries a charset parameter, which the form routes must
  // accept.
  httplib::Result PostForm(const std::string& path, const std::string& body,
                           const httplib::Headers& headers = Context()) {
    return client_->Post(path.c_str(), headers, body, "application/x-www-form-urlencoded; charset=UTF-8");
  }

  // The body the utilities object posts for a metrics-over or missing-data call.
  std::string UtilitiesBody(const std::string& processor, const std::string& requestId, int iteration,
                            const std::string& ticket, const std::string& ids = "P-1,P-2",
                            const std::string& metrics = "GWP,EnergyUse") const {
    std::string query;
    // The two calls differ in shape: the missing-data body starts with '&', so the form parser has
    // to skip an empty first piece, while the metrics-over body starts with a field and adds the
    // comparison.
    if (processor == "GetOskaMetricsOver") {
      query = "Domain=Product&Physicalids=" + ids + "&Metrics=" + metrics + "&RequestID=" + requestId +
              "&compare=GT&compareto=10&tolerance=0.5";
    } else {
      query = "&Domain=Product&Physicalids=" + ids + "&Metrics=" + metrics + "&RequestID=" + requestId;
    }
    // The URL goes into the body unencoded, so the parser must leave ':' and '/' in a value alone.
    const std::string tavrel = sim_->BaseUrl() + "/quenda";
    query += "&userID=jdoe&urlTavrel=" + tavrel + "&serverTavrel=" + sim_->BaseUrl() + ":443&ticketTavrel=" + ticket +
             "&shouldCache=true&processorName=" + processor + "&type=RecurrentCall";
    return query + "&iteration=" + std::to_string(iteration) + "&cache=-1";
  }

  // The body the recurrent-call client posts: default payload fields, the caller's own fields,
  // then the protocol fields.
  std::string ClientBody(const std::string& processor, const std::string& requestId, int iteration,
                         const std::string& ticket, const std::string& own) const {
    // own is inserted right after userID, so it must be empty or start with '&'. This client
    // writes requestID where UtilitiesBody writes RequestID, and the simulator has to understand
    // both.
    return "10X-Forwarded-Host=127.0.0.1:" + std::to_string(sim_->Port()) + "&serverTavrel=" + sim_->BaseUrl() +
           "&urlTavrel=http%3A%2F%2F127.0.0.1%2Fquenda&ticketTavrel=" + ticket + "&userID=jdoe" + own +
           "&processorName=" + processor + "&type=RecurrentCall&requestID=" + requestId +
           "&iteration=" + std::to_string(iteration) + "&cache=-1";
  }

  // Declared before client_, so that if the fixture is destroyed with both set, the client goes
  // first.
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<httplib::Client> client_;
};

// Checks the shape that refusals share: the given status and a JSON object whose error member has
// the type "Error" and a message that is not empty. A failed ASSERT leaves just this helper, so
// the calling test continues with its next check.
void ExpectJsonError(const httplib::Result& r, int status) {
  ASSERT_TRUE(r) << "transport error " << static_cast<int>(r.error());
  EXPECT_EQ(r->status, status) << r->body;
  const json::value body = Parse(r->body);
  ASSERT_TRUE(body.is_object());
  const json::value* error = body.as_object().if_contains("error");
  ASSERT_TRUE(error && error->is_object()) << r->body;
  EXPECT_EQ(error->at("type"), "Error");
  EXPECT_FALSE(error->at("message").as_string().empty());
}

// ---------------------------------------------------------------------------------------------
// Form parsing

TEST(Forms, ParsesLenientlyAndDecodes) {
  struct Case {
    const char* body;
    const char* name;
    // nullopt means that the name does not occur, an empty string that it occurs without a value;
    // comparing optionals keeps the two apart.
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"&Domain=Product&Metrics=GWP", "Domain", "Product"},  // body that starts with '&'
      {"a=1&b=x%2Cy", "b", "x,y"},
      {"a=hello+world", "a", "hello world"},
      {"a=100%25", "a", "100%"},
      {"a=50%&b=1", "a", "50%"},            // a lone '%' stays
      {"a=%zz", "a", "%zz"},                 // so does a bad escape
      {"a=%4", "a", "%4"},                   // and a short one at the end
      {"url=http://h:1/quenda?x=y", "url", "http://h:1/quenda?x=y"},  // first '=' splits
      {"flag&a=1", "flag", ""},
      {"a=first&a=second", "a", "first"},
      {"A=upper", "a", std::nullopt},        // names are case-sensitive
      {"", "a", std::nullopt},
      {"%41=encoded-name", "A", "encoded-name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Form::Parse(c.body).Get(c.name), c.value);
  }
}

// The empty pieces at the start and the end yield no pairs. The repeated name stays in the list
// twice, although Get returns its first value.
TEST(Forms, KeepsEveryPairInOrder) {
  const Form form = Form::Parse("&&a=1&b=2&a=3&");
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(form.Fields(), expected);
}

// Of " P-1 , P-2,,P-3 " three items remain: blanks are cut from both ends and the empty piece
// between the two commas is dropped. Input made of nothing but blanks and commas gives an empty
// list, not a list with an empty item.
TEST(Forms, SplitsListsTrimmingAndDroppingEmptyItems) {
  EXPECT_EQ(SplitList(" P-1 , P-2,,P-3 "), (std::vector<std::string>{"P-1", "P-2", "P-3"}));
  EXPECT_TRUE(SplitList("").empty());
  EXPECT_TRUE(SplitList(" , ").empty());
  EXPECT_EQ(SplitList("one"), std::vector<std::string>{"one"});
}

// ---------------------------------------------------------------------------------------------
// Processors

TEST(Processors, ParsesComparisonsInAnyCase) {
  struct Case {
    const char* text;
    std::optional<Compare> op;
  };
  const Case cases[] = {{"gt", Compare::Gt}, {"GE", Compare::Ge}, {"Lt", Compare::Lt}, {"le", Compare::Le},
                        {"eQ", Compare::Eq}, {"ne", std::nullopt}, {"", std::nullopt}, {">", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCompare(c.text), c.op);
  }
}

TEST(Processors, ParsesOnlyFiniteNumbers) {
  EXPECT_EQ(ParseNumber("10"), 10.0);
  EXPECT_EQ(ParseNumber(" -1.5 "), -1.5);
  EXPECT_EQ(ParseNumber("+2e1"), 20.0);
  // "inf" and "nan" are spellings that strtod accepts, so they need a refusal of their own. The
  // decimal comma in "1,5" must not be read as 1.
  for (const char* bad : {"", "ten", "1,5", "1.5x", "inf", "nan", "+"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseNumber(bad).has_value());
  }
}

TEST(Processors, ComparisonHonoursTolerance) {
  struct Case {
    Compare op;
    double value, compareTo, tolerance;
    bool pass;
  };
  const Case cases[] = {
      {Compare::Gt, 10.0, 10.0, 0.0, false}, {Compare::Gt, 10.1, 10.0, 0.0, true},
      {Compare::Gt, 9.8, 10.0, 0.5, true},   {Compare::Ge, 10.0, 10.0, 0.0, true},
      {Compare::Ge, 9.4, 10.0, 0.5, false},  {Compare::Lt, 10.0, 10.0, 0.0, false},
      {Compare::Lt, 10.2, 10.0, 0.5, true},  {Compare::Le, 10.0, 10.0, 0.0, true},
      {Compare::Le, 10.6, 10.0, 0.5, false}, {Compare::Eq, 10.0, 10.0, 0.0, true},
      {Compare::Eq, 10.4, 10.0, 0.5, true},  {Compare::Eq, 9.4, 10.0, 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(CompareName(c.op)) + " " + std::to_string(c.value) + " vs " +
                 std::to_string(c.compareTo) + " tol " + std::to_string(c.tolerance));
    EXPECT_EQ(Passes(c.op, c.value, c.compareTo, c.tolerance), c.pass);
  }
}

TEST(Processors, ValuesAreStableScaledAndAgreeWithMissingList) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("PRD-" + std::to_string(i));
  int missing = 0;
  for (const auto& id : ids) {
    for (const auto& [metric, info] : fx.metrics) {
      const auto value = MetricValue(fx, id, metric);
      // MetricValue and IsMissing must give the same verdict for every pair, because the
      // metrics-over rows and the missing-data list would otherwise contradict each other.
      EXPECT_EQ(value.has_value(), !IsMissing(id, metric)) << id << " " << metric;
      // Values must depend on the id and the metric alone: other tests load their own fixtures and
      // expect the numbers that the server has sent.
      EXPECT_EQ(value, MetricValue(fx, id, metric));
      if (!value) {
        ++missing;
        continue;
      }
      EXPECT_GE(*value, info.base * 0.5 - 1e-3) << id << " " << metric;
      EXPECT_LE(*value, info.base * 1.5 + 1e-3) << id << " " << metric;
    }
  }
  // The rule leaves out about a fifth of the pairs: some, but far from all.
  const int pairs = static_cast<int>(ids.size() * fx.metrics.size());
  // With 6 metrics, for example, there would be 240 pairs, and the number missing would have to be
  // more than 12 and less than 120.
  EXPECT_GT(missing, pairs / 20);
  EXPECT_LT(missing, pairs / 2);
  // An unknown metric has no value, which is not the same as a value of zero.
  EXPECT_FALSE(MetricValue(fx, "PRD-1", "NoSuchMetric").has_value());
}

TEST(Processors, MetricsOverRowsFollowTheComparisonAndReportUnknownMetrics) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  ProcessorInput input;
  input.processor = "GetOskaMetricsOver";
  input.domain = "Product";
  input.physicalIds = {"A", "B", "C", "D", "E", "F"};
  // "Bogus" yields no rows but one entry in errors, so a caller gets the usable part of the answer
  // together with the complaint.
  input.metrics = {"GWP", "Bogus", "EnergyUse"};
  input.compare = Compare::Le;
  input.compareTo = 12.0;
  input.tolerance = 1.0;
  const json::object answer = ComputeAnswer(fx, input);
  const json::array& rows = answer.at("results").as_array();
  ASSERT_EQ(rows.size(), 12u);  // 6 ids x 2 known metrics
  EXPECT_EQ(answer.at("count").as_int64(), 12);
  std::int64_t passed = 0;
  for (const auto& row : rows) {
    const auto& r = row.as_object();
    const std::string id(r.at("physicalid").as_string());
    const std::string metric(r.at("metric").as_string());
    EXPECT_EQ(r.at("unit").as_string(), fx.metrics.at(metric).unit);
    const auto value = MetricValue(fx, id, metric);
    if (value) {
      EXPECT_DOUBLE_EQ(r.at("value").to_number<double>(), *value);
      // The limit is compareTo plus tolerance, 12 + 1 = 13, and it is inclusive because the
      // comparison is Le.
      EXPECT_EQ(r.at("pass").as_bool(), *value <= 13.0);
    } else {
      // A pair without a value keeps its row, with null for the value, and counts as not passed.
      EXPECT_TRUE(r.at("value").is_null());
      EXPECT_FALSE(r.at("pass").as_bool());
    }
    passed += r.at("pass").as_bool() ? 1 : 0;
  }
  // The total in the answer is compared with a count over its own rows, so the two cannot drift
  // apart unnoticed.
  EXPECT_EQ(answer.at("passed").as_int64(), passed);
  const json::array& errors = answer.at("errors").as_array();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("type"), "Error");
  EXPECT_NE(std::string(errors[0].at("message").as_string()).find("Bogus"), std::string::npos);
}

TEST(Processors, MissingListsExactlyThePairsWithoutValue) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  ProcessorInput input;
  input.processor = "GetOskaMissing";
  for (int i = 0; i < 30; ++i) input.physicalIds.push_back("ID" + std::to_string(i));
  for (const auto& [metric, info] : fx.metrics) input.metrics.push_back(metric);
  const json::object answer = ComputeAnswer(fx, input);

  // Sets are compared, so the order of ids and metrics in the answer does not matter, while a pair
  // too many or too few shows up.
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& entry : answer.at("missing").as_array()) {
    const std::string id(entry.at("physicalid").as_string());
    EXPECT_FALSE(entry.at("metrics").as_array().empty());
    for (const auto& metric : entry.at("metrics").as_array()) listed.emplace(id, std::string(metric.as_string()));
  }
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& id : input.physicalIds) {
    for (const auto& metric : input.metrics) {
      if (IsMissing(id, metric)) expected.emplace(id, metric);
    }
  }
  // Guards against an empty comparison: with nothing missing among these ids, the test would hold
  // for an answer that lists nothing.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(listed, expected);
  // count is the number of id and metric pairs, not the number of entries, each of which may hold
  // several metrics.
  EXPECT_EQ(answer.at("count").as_int64(), static_cast<std::int64_t>(expected.size()));
  EXPECT_FALSE(answer.contains("errors"));
}

TEST(Processors, RejectsMalformedInputWithAMessage) {
  struct Case {
    const char* processor;
    const char* body;
    const char* mentions;
  };
  // One thing is wrong in each row. A wrong value, such as "between", has to be quoted in the
  // message, whereas for an absent field its name is enough.
  const Case cases[] = {
      {"GetOskaMissing", "Domain=D&Physicalids=a", "Metrics"},
      {"GetOskaMissing", "Physicalids=a&Metrics=m", "Domain"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compareto=1", "compare"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=between&compareto=1", "between"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=gt", "compareto"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=gt&compareto=x", "compareto"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=gt&compareto=1&tolerance=-1", "tolerance"},
      {"Other", "Domain=D&Physicalids=a&Metrics=m", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string error;
    EXPECT_FALSE(ReadProcessorInput(c.processor, Form::Parse(c.body), error).has_value());
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
  // A body with its required fields in place must be accepted, or the rows above could pass for a
  // reader that refuses everything.
  std::string error;
  const auto input =
      ReadProcessorInput("GetOskaMetricsOver", Form::Parse("Domain=D&Physicalids=a&Metrics=m&compare=eq&compareto=3"), error);
  ASSERT_TRUE(input.has_value()) << error;
  EXPECT_EQ(input->tolerance, 0.0);  // absent tolerance means an exact comparison
  EXPECT_EQ(input->compare, Compare::Eq);
}

TEST(Processors, WritesNumbersInPlainDecimal) {
  // Checks the text itself: plain decimals where Boost.JSON's serializer would use an exponent, an
  // escaped quote, and members in the order in which they were given.
  EXPECT_EQ(ToJsonText(json::object{{"v", 12.5}, {"n", nullptr}, {"s", "a\"b"}, {"a", json::array{1, true}}}),
            R"({"v":12.5,"n":null,"s":"a\"b","a":[1,true]})");
}

// ---------------------------------------------------------------------------------------------
// Fixtures

TEST(FixturesLoad, ReportsTheFileAtFault) {
  struct Case {
    const char* file;
    const char* content;  // nullptr removes the file
  };
  // The cases cover an absent file, broken JSON, members that are absent or of the wrong type, and
  // documents that parse but are empty or lack what is needed.
  const Case cases[] = {
      {"metrics.json", nullptr},
      {"metrics.json", R"({"GWP": {"unit": "kg"}})"},
      {"metrics.json", R"({"GWP": {"unit": 3, "base": 1}})"},
      {"metrics.json", "{}"},
      {"cockpits.json", R"({"cockpits": {}})"},
      {"formulas.json", "[1, 2"},
      {"metric-nls.json", R"({"GWP": 1})"},
      {"error-messages.json", "[]"},
      {"admin-preferences.json", R"({"preferences": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + (c.content ? c.content : "(removed)"));
    // Created inside the loop, so the damage of one case is gone before the next begins.
    TempDir dir;
    fs::copy(kDataDir, dir.path(), fs::copy_options::recursive);
    if (c.content) {
      std::ofstream(dir.path() / c.file, std::ios::trunc) << c.content;
    } else {
      fs::remove(dir.path() / c.file);
    }
    try {
      Fixtures::Load(dir.path());
      ADD_FAILURE() << "loaded a broken data directory";
    } catch (const FixtureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
}

TEST(FixturesLoad, SubstitutesTheBaseUrlEverywhere) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  const std::string text = fx.AdminPreferences("http://127.0.0.1:4242");
  // Searching the whole text shows that no placeholder is left anywhere, whereas the loop below
  // looks at a single preference.
  EXPECT_EQ(text.find(Fixtures::kBaseUrlPlaceholder), std::string::npos);
  const json::value doc = Parse(text);
  bool found = false;
  for (const auto& pref : doc.at("preferences").as_array()) {
    if (pref.at("name") == "ZandorControllerURL") {
      EXPECT_EQ(pref.at("value"), "http://127.0.0.1:4242/ZandorController");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------------------------
// Session

TEST(SessionDoc, DescribesEachLayout) {
  const Tickets t = Tickets::Random();
  const std::string base = "http://127.0.0.1:5555";
  struct Case {
    Layout layout;
    const char* tenant;
    std::string ardentis;
  };
  // The on-premise layout has no address for ardentisUrl, but the member must still be there,
  // empty: at() fails on an absent one.
  const Case cases[] = {{Layout::Cloud, "Acme", base + "/Ardentis"}, {Layout::OnPremise, "OnPremise", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tenant);
    const json::value doc = Parse(SessionJson(c.layout, base, t));
    const auto& tenant = doc.at("tenant").as_object();
    EXPECT_EQ(tenant.at("id"), c.tenant);
    EXPECT_EQ(tenant.at("platformUrl"), json::value(base + "/platform"));
    EXPECT_EQ(tenant.at("loginServiceUrl"), json::value(base + "/keyhall"));
    EXPECT_EQ(tenant.at("tavrelUrl"), json::value(base + "/quenda"));
    EXPECT_EQ(tenant.at("ardentisUrl"), json::value(c.ardentis));
    const auto& args = doc.at("args").as_object();
    EXPECT_EQ(args.at("User"), "jdoe");
    // The document carries two different tickets, the startup one here and the platform one under
    // loginTicketAuth; the form routes accept either.
    EXPECT_EQ(args.at("Tk"), json::value(t.startup));
    EXPECT_EQ(args.at("Url"), json::value(base + "/quenda"));
    EXPECT_EQ(args.at("tenant"), c.tenant);
    EXPECT_EQ(doc.at("security"), (json::array{"jdoe", "CompanyA", "CommonSpace", "ctx::KPIEngineer"}));
    const auto& auth = doc.at("loginTicketAuth").as_object();
    EXPECT_EQ(auth.at("ticket"), json::value(t.platform));
    EXPECT_EQ(auth.at("second"), "quenda");
    EXPECT_EQ(auth.at("code"), 0);
    // The login service's ticket is only ever handed out by the service.
    EXPECT_EQ(SessionJson(c.layout, base, t).find(t.login), std::string::npos);
  }
}

TEST(SessionDoc, TicketsAreFreshHexAndDistinct) {
  const Tickets a = Tickets::Random();
  const Tickets b = Tickets::Random();
  const std::regex hex("[0-9a-f]{32}");
  for (const std::string* t : {&a.startup, &a.platform, &a.login}) EXPECT_TRUE(std::regex_match(*t, hex)) << *t;
  // Two draws of three tickets must give six different strings, so neither the kinds nor the draws
  // share a value.
  EXPECT_EQ((std::set<std::string>{a.startup, a.platform, a.login, b.startup, b.platform, b.login}).size(), 6u);
  EXPECT_TRUE(a.IsServerTicket(a.startup));
  EXPECT_TRUE(a.IsServerTicket(a.platform));
  // The login ticket has the same form as the others but does not count as a server ticket, and an
  // empty one must not match either.
  EXPECT_FALSE(a.IsServerTicket(a.login));
  EXPECT_FALSE(a.IsServerTicket(""));
}

// The session names a path from the command line, perhaps in a shared directory: whatever is
// planted at that name must come out untouched, and no ticket may reach it.
TEST(SessionDoc, NeverWritesThroughALinkOrIntoAnotherUsersFile) {
  TempDir dir;
  const fs::path target = dir.path() / "victim.txt";
  const std::string victimText = "precious content\n";
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> plant;
    const char* mentions;
  };
  const std::vector<Case> cases = {
      {"link to an existing file", [&](const fs::path& p) { fs::create_symlink(target, p); }, "symbolic link"},
      {"link to a file not yet there",
       [&](const fs::path& p) { fs::create_symlink(dir.path() / "would-be-created", p); }, "symbolic link"},
      {"dangling link into a missing directory",
       [&](const fs::path& p) { fs::create_symlink(dir.path() / "no" / "where", p); }, "symbolic link"},
      {"a directory", [&](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"a named pipe", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Written afresh for each case, so that damage done in one case cannot show up in the next.
    std::ofstream(target, std::ios::trunc) << victimText;
    // c refers to an element of the vector, so the pointer difference is its index and each case
    // gets a name of its own, from session-0.json to session-4.json.
    const fs::path path = dir.path() / (std::string("session-") + std::to_string(&c - cases.data()) + ".json");
    c.plant(path);
    std::string error;
    // The pipe has no reader, so a blocking open for writing would hang here; the type of the
    // entry has to be noticed without that.
    EXPECT_FALSE(WriteSessionFile(path, "{\"ticket\":\"secret\"}\n", error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_EQ(ReadText(target), victimText);
    // Opening the planted link with a flag to create would bring this file into being, so its
    // absence shows that the link was not followed.
    EXPECT_FALSE(fs::exists(dir.path() / "would-be-created"));
    // Nothing else was left in the directory either (no stray temporary file).
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().string().find(".json."), std::string::npos) << entry.path();
    }
  }
}

TEST(SessionDoc, RefusesAFileOfAnotherUser) {
  // Only root may give a file away. Root could also write to the file whatever its mode is, so the
  // refusal below has to come from a check of the owner.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  const fs::path file = dir.path() / "theirs.json";
  std::ofstream(file) << "theirs\n";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(WriteSessionFile(file, "{}\n", error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  // The refusal must come before anything is truncated or replaced.
  EXPECT_EQ(ReadText(file), "theirs\n");
}

TEST(SessionDoc, FileIsWrittenOwnerOnlyEvenOverAWiderFile) {
  TempDir dir;
  const fs::path file = dir.path() / "session.json";
  {
    // The old text is longer than the new one, so writing over it without truncation would leave a
    // tail that the comparison below finds.
    std::ofstream(file) << "old content that is longer than the new one ..................................";
  }
  // Sets the wide mode outright instead of relying on the umask, so the 0600 found later is the
  // work of WriteSessionFile.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // A second name for the old file keeps the old content: the old file is replaced, not rewritten.
  const fs::path other = dir.path() / "other-name";
  fs::create_hard_link(file, other);
  std::string error;
  ASSERT_TRUE(WriteSessionFile(file, "{\"a\":1}\n", error)) << error;
  struct stat st {};
  // lstat examines the name itself, so a symbolic link left there would be seen as a link and not
  // as its target.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadText(file), "{\"a\":1}\n");
  EXPECT_EQ(ReadText(other).rfind("old content", 0), 0u);
  // Twice in a row works (the README's commands may be run again).
  ASSERT_TRUE(WriteSessionFile(file, "{\"a\":2}\n", error)) << error;
  EXPECT_EQ(ReadText(file), "{\"a\":2}\n");

  // The parent directory is not created on demand: the call fails and the message names the path.
  EXPECT_FALSE(WriteSessionFile(dir.path() / "no-such-dir" / "s.json", "x", error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Routes

TEST_F(SimTest, ContextProtectedRoutesAnswerAndRefuseStrangers) {
  Start();
  struct Case {
    std::string path;
  };
  // Each path is requested three times: with the right context, with none, and with a context that
  // names another company. Both kinds of stranger get 401.
  const Case cases[] = {
      {"/platform/api/v1/platform/instance?id=acme"},
      {"/ZandorController/Core/KPICoreWebService?cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=r1"},
      {"/quenda/resources/Ardentis/security/getAuthorizedContext"},
      {"/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto ok = client_->Get(c.path.c_str(), Context());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    EXPECT_TRUE(Parse(ok->body).is_object());
    ExpectJsonError(client_->Get(c.path.c_str()), 401);
    ExpectJsonError(client_->Get(c.path.c_str(), Context("ctx::KPIEngineer.CompanyB.CommonSpace")), 401);
  }
}

TEST_F(SimTest, PlatformInstanceNamesTheAnalyticsService) {
  Start({.layout = Layout::Cloud});
  const auto r = client_->Get("/platform/api/v1/platform/instance?id=acme", Context());
  ASSERT_TRUE(r);
  // The id is sent in small letters and comes back as the member name in capitals. The documents
  // are compared after parsing, so their formatting does not matter.
  EXPECT_EQ(Parse(r->body), Parse(R"({"ACME":{"Ardentis":{"url":")" + sim_->BaseUrl() + R"(/Ardentis"}}})"));
  // An id that is not known gives 404, while leaving out the parameter is a malformed request and
  // gives 400.
  ExpectJsonError(client_->Get("/platform/api/v1/platform/instance?id=globex", Context()), 404);
  ExpectJsonError(client_->Get("/platform/api/v1/platform/instance", Context()), 400);
}

TEST_F(SimTest, AdminPreferencesPointAtTheController) {
  Start();
  // Sent without a security context on purpose: the preferences are served to anybody.
  const auto r = client_->Get("/quenda/webapps/KPIs/assets/AdminPreferences.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The body must be what AdminPreferences yields for the simulator's real address, including the
  // port it was given at start.
  EXPECT_EQ(r->body, Fixtures::Load(kDataDir).AdminPreferences(sim_->BaseUrl()));
  EXPECT_NE(r->body.find("\"" + sim_->BaseUrl() + "/ZandorController\""), std::string::npos);
}

TEST_F(SimTest, BestServerAnswerEscapesSlashes) {
  Start();
  const auto r = client_->Get(
      "/ZandorController/Core/KPICoreWebService?cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=x",
      Context());
  ASSERT_TRUE(r);
  // The raw text is compared because parsing turns "\/" into "/" and would hide the escaping. The
  // next check shows that it still reads as the plain base URL.
  EXPECT_EQ(r->body, R"({"serverName":"http:\/\/127.0.0.1:)" + std::to_string(sim_->Port()) + R"("})");
  EXPECT_EQ(Parse(r->body).at("serverName"), json::value(sim_->BaseUrl()));

  // Each query departs from the good one in a single field: an empty request id, another
  // processor, and the wrong call type.
  for (const char* query : {"?cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=",
                            "?cache=-1&processorName=Other&type=NonRecurrentCall&requestID=x",
                            "?cache=-1&processorName=GetBestZandor&type=RecurrentCall&requestID=x"}) {
    SCOPED_TRACE(query);
    ExpectJsonError(client_->Get((std::string("/ZandorController/Core/KPICoreWebService") + query).c_str(), Context()),
                    400);
  }
}

TEST_F(SimTest, LoginServiceHandsOutItsOwnTicket) {
  Start();
  // The service parameter may be left out, but action is required and must have this value, as the
  // two refusals below show.
  for (const char* path : {"/keyhall/login?service=quenda&action=get_auth_params", "/keyhall/login?action=get_auth_params"}) {
    SCOPED_TRACE(path);
    const auto r = client_->Get(path, {{"Content-Type", "application/json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The whole object is compared, so the answer may contain nothing besides the login ticket.
    EXPECT_EQ(Parse(r->body), (json::object{{"lt", sim_->GetTickets().login}}));
  }
  ExpectJsonError(client_->Get("/keyhall/login?service=quenda"), 400);
  ExpectJsonError(client_->Get("/keyhall/login?service=quenda&action=logout"), 400);
}

TEST_F(SimTest, ResourceFilesAreServedAsTheyAreOnDisk) {
  Start();
  struct Case {
    const char* path;
    const char* file;
  };
  // The error messages are offered under both the /Ardentis and the /quenda prefix and come from
  // the same file.
  const Case cases[] = {
      {"/Ardentis/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json", "error-messages.json"},
      {"/quenda/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json", "error-messages.json"},
      {"/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json", "metric-nls.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = client_->Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, ReadText(kDataDir / c.file));
  }
  // The metric names are meant to exercise the reverse look-up of a shared display text.
  int globalWarming = 0;
  const json::value names = Parse(ReadText(kDataDir / "metric-nls.json"));
  for (const auto& member : names.as_object()) {
    globalWarming += member.value() == "Global warming" ? 1 : 0;
  }
  EXPECT_GE(globalWarming, 2);
}

TEST_F(SimTest, CockpitsAndFormulasComeFromTheData) {
  Start();
  const auto cockpits = client_->Get("/quenda/resources/Ardentis/security/getAuthorizedContext", Context());
  ASSERT_TRUE(cockpits);
  EXPECT_EQ(cockpits->body, ReadText(kDataDir / "cockpits.json"));

  const std::string formulas = "/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO";
  const auto all = client_->Get(formulas.c_str(), Context());
  ASSERT_TRUE(all);
  // Compared after parsing, unlike the cockpits above, so a document that is written out anew
  // would pass as well.
  EXPECT_EQ(Parse(all->body), Parse(ReadText(kDataDir / "formulas.json")));

  // The filter finds names that contain the text, whatever its case: CARBON selects
  // CarbonIntensity and CarbonBudget.
  const auto some = client_->Get((formulas + "?name=CARBON").c_str(), Context());
  ASSERT_TRUE(some);
  std::set<std::string> names;
  const json::value filtered = Parse(some->body);
  for (const auto& f : filtered.at("formulas").as_array()) names.insert(std::string(f.at("name").as_string()));
  EXPECT_EQ(names, (std::set<std::string>{"CarbonIntensity", "CarbonBudget"}));

  const auto none = client_->Get((formulas + "?name=nothing-like-this").c_str(), Context());
  ASSERT_TRUE(none);
  // A filter without a match gives an empty list, not an error.
  EXPECT_TRUE(Parse(none->body).at("formulas").as_array().empty());
}

TEST_F(SimTest, UnknownRoutesGetAJsonNotFound) {
  Start();
  ExpectJsonError(client_->Get("/quenda/webapps/KPIs/assets/Other.json"), 404);
  ExpectJsonError(client_->Get("/morvakpi/Index"), 404);  // POST only
}

// ---------------------------------------------------------------------------------------------
// Recurrent processor calls of the utilities object

// Runs the exchanges exactly as the utilities object does: the first one, then at most three
// polls (iterations 1, 2, 3) until an answer is a JSON object with more than one member.
struct UtilitiesRun {
  // The bodies of the polls in order, without the answer to the opening request.
  std::vector<std::string> answers;
  bool complete = false;
};

// The setting is the number of polls that get "loading". With 0 the first poll completes, with 2
// the third does, and with 3 the client has used up its polls before the answer is ready.
TEST_F(SimTest, UtilitiesMetricsOverCompletesAfterTheConfiguredPolls) {
  for (int incomplete : {0, 1, 2, 3}) {
    SCOPED_TRACE("incomplete " + std::to_string(incomplete));
    // Ends the simulator of the previous round, since Start on its own would put a new one in its
    // place without this orderly stop.
    TearDown();
    Start({.incomplete = incomplete});
    const std::string ticket = sim_->GetTickets().startup;
    const std::string id = "req-" + std::to_string(incomplete);

    const auto first = PostForm("/morvakpi/Index", UtilitiesBody("GetOskaMetricsOver", id, 1, ticket));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_NE(first->body.find("localhost"), std::string::npos) << first->body;

    UtilitiesRun run;
    // The first poll repeats iteration 1 and so has exactly the body of the opening request; the
    // simulator must still count it as the next exchange.
    for (int n = 1; n <= 3 && !run.complete; ++n) {
      const auto poll = PostForm("/morvakpi/Index", UtilitiesBody("GetOskaMetricsOver", id, n, ticket));
      ASSERT_TRUE(poll);
      ASSERT_EQ(poll->status, 200) << poll->body;
      run.answers.push_back(poll->body);
      const json::value doc = Parse(poll->body);
      // The client's test of completeness: {"status":"loading"} has a single member and the
      // finished document has several.
      run.complete = doc.is_object() && doc.as_object().size() > 1;
    }
    // A client gives up after three polls, so more incomplete polls than that never finish.
    EXPECT_EQ(run.complete, incomplete < 3);
    // One answer for each incomplete poll plus the final one, capped at three: settings 0, 1, 2
    // and 3 give 1, 2, 3 and 3 answers.
    EXPECT_EQ(run.answers.size(), static_cast<size_t>(std::min(incomplete + 1, 3)));
    for (size_t i = 0; i + 1 < run.answers.size(); ++i) EXPECT_EQ(Parse(run.answers[i]), Parse(R"({"status":"loading"})"));
    if (!run.complete) continue;

    const json::object done = Parse(run.answers.back()).as_object();
    EXPECT_EQ(done.at("status"), "done");
    EXPECT_EQ(done.at("requestID"), json::value(id));
    EXPECT_EQ(done.at("processorName"), "GetOskaMetricsOver");
    // The request says GT and the answer gives the name in small letters.
    EXPECT_EQ(done.at("compare"), "gt");
    // Two ids times the two metrics that UtilitiesBody sends by default.
    EXPECT_EQ(done.at("results").as_array().size(), 4u);
    const Fixtures fx = Fixtures::Load(kDataDir);
    for (const auto& row : done.at("results").as_array()) {
      const auto value = MetricValue(fx, row.at("physicalid").as_string(), row.at("metric").as_string());
      // GT 10 with tolerance 0.5 passes above 9.5. The test for a value comes first, so a pair
      // without one is expected not to pass.
      EXPECT_EQ(row.at("pass").as_bool(), value && *value > 9.5) << json::serialize(row);
    }
    // Asking again after completion keeps giving the answer.
    const auto again = PostForm("/morvakpi/Index", UtilitiesBody("GetOskaMetricsOver", id, 3, ticket));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, run.answers.back());
  }
}

TEST_F(SimTest, UtilitiesMissingDataAcceptsEncodedListsAndEitherServerTicket) {
  Start();
  const Fixtures fx = Fixtures::Load(kDataDir);
  // Both server tickets must open this route. The request id is made from the ticket, which gives
  // each round a computation of its own.
  for (const std::string& ticket : {sim_->GetTickets().startup, sim_->GetTickets().platform}) {
    const std::string id = "missing-" + ticket.substr(0, 6);
    // The lists mix encoded and plain commas. "ID0%2CID1%2C+ID2" decodes to "ID0,ID1, ID2", and
    // the blank before ID2 is trimmed when the list is split.
    const std::string body = UtilitiesBody("GetOskaMissing", id, 1, ticket, "ID0%2CID1%2C+ID2,ID3,ID4,ID5,ID6,ID7",
                                           "GWP%2CWaterUse,Mass,EnergyUse");
    ASSERT_EQ(body.front(), '&');
    std::string last;
    // Three exchanges reach the end with the default options. They all send iteration 1, so
    // progress must depend on the number of exchanges and not on the iteration.
    for (int exchange = 0; exchange < 3; ++exchange) {
      const auto r = PostForm("/morvakpi/Index", body);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      last = r->body;
    }
    const json::object done = Parse(last).as_object();
    ASSERT_EQ(done.at("status"), "done") << last;
    std::set<std::pair<std::string, std::string>> listed, expected;
    for (const auto& entry : done.at("missing").as_array()) {
      for (const auto& m : entry.at("metrics").as_array()) {
        listed.emplace(std::string(entry.at("physicalid").as_string()), std::string(m.as_string()));
      }
    }
    // The expected pairs use the plain names, so an id or metric that was not fully decoded would
    // show up as a difference.
    for (const char* pid : {"ID0", "ID1", "ID2", "ID3", "ID4", "ID5", "ID6", "ID7"}) {
      for (const char* metric : {"GWP", "WaterUse", "Mass", "EnergyUse"}) {
        if (IsMissing(pid, metric)) expected.emplace(pid, metric);
      }
    }
    EXPECT_EQ(listed, expected);
    // The ticket arrives as an ordinary form field and must not be echoed in the answer.
    EXPECT_EQ(last.find(ticket), std::string::npos);
  }
}

TEST_F(SimTest, UtilitiesCallsAreCheckedLikeTheRealService) {
  Start();
  const std::string tk = sim_->GetTickets().startup;
  // The accepted body from which each case is made with one edit. The last step of the test sends
  // it unchanged under the same request id.
  const std::string good = UtilitiesBody("GetOskaMetricsOver", "chk", 1, tk);
  struct Case {
    std::string label;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // Changes the first occurrence of from, which has to exist: if find came back with npos, replace
  // would throw out_of_range, so a misspelt case cannot slip through unedited.
  auto replace = [&](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Faults in the context or the ticket are answered with 401, and faults in the fields of the
  // call with 400.
  const Case cases[] = {
      {"no context", good, {}, 401},
      {"wrong context", good, Context("ctx::Guest.CompanyA.CommonSpace"), 401},
      {"login ticket is not a server ticket", replace(good, tk, sim_->GetTickets().login), Context(), 401},
      {"made-up ticket", replace(good, tk, "0123"), Context(), 401},
      {"no ticket", replace(good, "&ticketTavrel=" + tk, ""), Context(), 401},
      {"no metrics", replace(good, "&Metrics=GWP,EnergyUse", ""), Context(), 400},
      {"no physical ids", replace(good, "&Physicalids=P-1,P-2", ""), Context(), 400},
      {"bad comparison", replace(good, "compare=GT", "compare=about"), Context(), 400},
      {"no compareto", replace(good, "&compareto=10", ""), Context(), 400},
      {"unknown processor", replace(good, "processorName=GetOskaMetricsOver", "processorName=GetOther"), Context(), 400},
      {"not recurrent", replace(good, "type=RecurrentCall", "type=NonRecurrentCall"), Context(), 400},
      {"empty request id", replace(good, "RequestID=chk", "RequestID="), Context(), 400},
      {"bad iteration", replace(good, "iteration=1", "iteration=one"), Context(), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectJsonError(PostForm("/morvakpi/Index", c.body, c.headers), c.status);
  }
  // The body is the good one and the content type alone is wrong, so a form sent as plain text is
  // refused with 415 before it can start anything.
  ExpectJsonError(client_->Post("/morvakpi/Index", Context(), good, "text/plain"), 415);
  // None of the refused requests started the computation: the first accepted one is queued.
  const auto first = PostForm("/morvakpi/Index", good);
  ASSERT_TRUE(first);
  EXPECT_EQ(Parse(first->body).at("status"), "queued");
}

// ---------------------------------------------------------------------------------------------
// Recurrent-call client protocol

// Iterations as the recurrent-call client numbers them: 1, 3, 4, 5, ...
int ClientIteration(int exchange) { return exchange == 0 ? 1 : exchange + 2; }

TEST_F(SimTest, ClientProtocolGoesQueuedLoadingDoneAndEchoesOnlyOwnFields) {
  for (int incomplete : {0, 2}) {
    SCOPED_TRACE("incomplete " + std::to_string(incomplete));
    TearDown();
    Start({.layout = Layout::Cloud, .incomplete = incomplete});
    const Tickets& t = sim_->GetTickets();
    // Color and Note test the decoding: "50%25%20done" becomes "50% done". Secret holds the login
    // ticket and myTicket is a field named after one; neither may come back.
    const std::string own = "&Color=dark+blue&Note=50%25%20done&Secret=" + t.login + "&myTicket=abc";
    std::vector<std::string> statuses;
    json::object done;
    // The longest run here takes four exchanges. The limit of ten ends the loop if "done" never
    // comes, and the comparison of the statuses then fails.
    for (int exchange = 0; exchange < 10; ++exchange) {
      const auto r = PostForm("/ZandorController/Core/KPIClientWebService",
                              ClientBody("EchoProcessor", "rc-1", ClientIteration(exchange), t.platform, own));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      EXPECT_EQ(r->body.find(t.platform), std::string::npos);
      EXPECT_EQ(r->body.find(t.login), std::string::npos);
      const json::object answer = Parse(r->body).as_object();
      statuses.emplace_back(answer.at("status").as_string());
      if (statuses.back() == "done") {
        done = answer;
        break;
      }
    }
    std::vector<std::string> expected{"queued"};
    for (int i = 0; i < incomplete; ++i) expected.push_back("loading");
    expected.push_back("done");
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(done.at("processorName"), "EchoProcessor");
    // The whole object is compared, so protocol fields such as userID and the tickets must be
    // absent from the echo.
    EXPECT_EQ(done.at("answer"), (json::object{{"Color", "dark blue"}, {"Note", "50% done"}}));
  }
}

TEST_F(SimTest, ClientProtocolComputesTheKpiProcessorsFromTheCallersFields) {
  Start({.incomplete = 0});
  const Tickets& t = sim_->GetTickets();
  const std::string own = "&Domain=Product&Physicalids=A,B,C&Metrics=RecycledContent&compare=lt&compareto=30";
  std::string last;
  // With no incomplete polls, two exchanges suffice: the first is queued and the second brings the
  // answer.
  for (int exchange = 0; exchange < 2; ++exchange) {
    const auto r = PostForm("/ZandorController/Core/KPIClientWebService",
                            ClientBody("GetOskaMetricsOver", "rc-kpi", ClientIteration(exchange), t.startup, own));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    last = r->body;
  }
  const json::object done = Parse(last).as_object();
  ASSERT_EQ(done.at("status"), "done");
  const Fixtures fx = Fixtures::Load(kDataDir);
  // The same request built by hand, in the order of the struct's members. The final 0.0 is the
  // tolerance, which the form leaves out.
  ProcessorInput input{"GetOskaMetricsOver", "Product", {"A", "B", "C"}, {"RecycledContent"}, Compare::Lt, 30.0, 0.0};
  // Compared as text read back: the wire form of 30.0 is the integer 30.
  EXPECT_EQ(done.at("answer"), Parse(ToJsonText(ComputeAnswer(fx, input))));

  // The same processor without its fields is refused at once.
  ExpectJsonError(PostForm("/ZandorController/Core/KPIClientWebService",
                           ClientBody("GetOskaMetricsOver", "rc-bad", 1, t.startup, "&Domain=Product")),
                  400);
}

TEST_F(SimTest, ClientProtocolChecksCredentialsAndProtocolFields) {
  Start();
  const Tickets& t = sim_->GetTickets();
  const std::string path = "/ZandorController/Core/KPIClientWebService";
  // The {} replaces the default headers, so this request has a good ticket but no security
  // context.
  ExpectJsonError(PostForm(path, ClientBody("P", "x", 1, t.platform, ""), {}), 401);
  ExpectJsonError(PostForm(path, ClientBody("P", "x", 1, "forged", "")), 401);
  ExpectJsonError(PostForm(path, ClientBody("", "x", 1, t.platform, "")), 400);
  ExpectJsonError(PostForm(path, ClientBody("P", "", 1, t.platform, "")), 400);
  // Iterations are counted from 1, so 0 is refused.
  ExpectJsonError(PostForm(path, ClientBody("P", "x", 0, t.platform, "")), 400);
  // The header line the connector sends has no blank after the colon; both spellings count.
  const auto ok = PostForm(path, ClientBody("P", "x", 1, t.platform, ""), {{"SecurityContext", kSecurityContext}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// ---------------------------------------------------------------------------------------------
// Faults

TEST_F(SimTest, FailIterationAnswersTheChosenStatusInEitherProtocol) {
  // The fault is tied to the iteration number in the request. The recurrent-call client goes from
  // 1 to 3, so its second exchange fails; the utilities object counts 1, 2, 3, so its third one
  // does.
  Start({.failIteration = 3, .failStatus = 503});
  const Tickets& t = sim_->GetTickets();
  const std::string client = "/ZandorController/Core/KPIClientWebService";
  const auto queued = PostForm(client, ClientBody("P", "f1", 1, t.platform, ""));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 200);
  ExpectJsonError(PostForm(client, ClientBody("P", "f1", 3, t.platform, "")), 503);
  const auto loading = PostForm(client, ClientBody("P", "f1", 4, t.platform, ""));
  ASSERT_TRUE(loading);
  EXPECT_EQ(Parse(loading->body).at("status"), "loading");  // the failure did not count as an answer

  for (int n : {1, 2}) {
    const auto r = PostForm("/morvakpi/Index", UtilitiesBody("GetOskaMissing", "f2", n, t.startup));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  ExpectJsonError(PostForm("/morvakpi/Index", UtilitiesBody("GetOskaMissing", "f2", 3, t.startup)), 503);
}

// Sends one raw request and returns everything the server sent before closing.
std::optional<std::string> RawExchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  // Limits each recv to five seconds, so a server that neither answers nor closes ends the loop
  // instead of blocking the test.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // MSG_NOSIGNAL turns writing to a closed connection into an error, where SIGPIPE would end the
  // test process. A request sent only in part counts as a failure too.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    // No value means that the request could not be sent, whereas an empty string means that it was
    // sent and nothing came back.
    return std::nullopt;
  }
  std::string received;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // closed, reset or timed out
    received.append(buffer, static_cast<size_t>(n));
    // If the request does not ask for the connection to be closed, the server may keep it open.
    // Reading then stops once the headers are complete, and the body may be cut short.
    if (received.find("\r\n\r\n") != std::string::npos && request.find("Connection: close") == std::string::npos) break;
  }
  ::close(fd);
  return received;
}

TEST_F(SimTest, DropClosesTheConnectionWithoutAnyAnswer) {
  // The option is a prefix, so it covers /morvakpi/Index and leaves routes under other paths
  // alone.
  Start({.dropPrefix = "/morvakpi"});
  const auto dropped = PostForm("/morvakpi/Index", UtilitiesBody("GetOskaMissing", "d1", 1, sim_->GetTickets().startup));
  EXPECT_FALSE(dropped);
  EXPECT_NE(dropped.error(), httplib::Error::Success);

  // Sent over a bare socket because the client library reports an error without showing whether
  // some bytes had arrived before the close.
  const auto raw = RawExchange(sim_->Port(), "GET /morvakpi/Index HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, "");  // not even a status line

  // Other routes, on a new connection, are unaffected.
  client_ = std::make_unique<httplib::Client>("127.0.0.1", sim_->Port());
  const auto ok = client_->Get("/quenda/webapps/KPIs/assets/AdminPreferences.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(SimTest, DelayHoldsEveryAnswerBack) {
  Start({.delayMs = 150});
  // Taken before the request is sent, so the time measured includes the whole delay. The steady
  // clock is not affected by changes of the system time.
  const auto begin = std::chrono::steady_clock::now();
  const auto r = client_->Get("/keyhall/login?action=get_auth_params");
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_GE(elapsed, 150ms);
}

TEST_F(SimTest, StopEndsTheDelaysUnderWay) {
  Start({.delayMs = 60000});
  // The request runs on a thread of its own because the test thread has to call Stop while the
  // answer is being held back.
  std::thread request([this] { client_->Get("/keyhall/login?action=get_auth_params"); });
  std::this_thread::sleep_for(200ms);  // the request is inside its delay
  const auto begin = std::chrono::steady_clock::now();
  sim_->Stop();
  const auto stopped = std::chrono::steady_clock::now() - begin;
  // The thread uses client_, so it has to end before TearDown destroys the client.
  request.join();
  // Five seconds is less than the client's read timeout of ten, so a stop that merely waited for
  // the client to give up would not pass.
  EXPECT_LT(stopped, 5s) << "the stop waited out the delay";
}

// ---------------------------------------------------------------------------------------------
// The binary

// A spawned simulator; one that a failed assertion leaves behind is killed and reaped.
struct Child {
  // -1 means that there is no process left to end; out and err are the reading ends of the child's
  // output pipes, with -1 for none.
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Takes over the process and the descriptors and empties the source, so that one object alone
  // kills, reaps and closes them.
  Child(Child&& other) noexcept : pid(other.pid), out(other.out), err(other.err) {
    other.pid = other.out = other.err = -1;
  }
  ~Child() {
    // The guard matters: kill with -1 would signal every process the user may signal. waitpid
    // follows so that no zombie is left behind.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
};

Child Spawn(const std::vector<std::string>& args) {
  int out[2], err[2];
  // With O_CLOEXEC the pipe ends do not survive into the new program. The copies that dup2 makes
  // on descriptors 1 and 2 do not have the flag, so standard output and standard error stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KPISIM_BINARY));
  // The pointers refer to the strings in args, which outlive the call. posix_spawn takes pointers
  // to non-const char, hence the casts.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  // Returns an error number instead of setting errno. Passing environ gives the child the
  // environment of the test process.
  const int rc = posix_spawn(&child.pid, KPISIM_BINARY, &actions, nullptr, argv.data(), environ);
  // The parent closes its writing ends next. If they stayed open, reading to the end of the stream
  // would never see an end, even after the child had gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads until a line feed, end of file or the deadline.
std::string ReadLine(int fd, std::chrono::milliseconds timeout, bool wholeStream = false) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text;
  while (wholeStream || text.find('\n') == std::string::npos) {
    // Worked out anew in each round, so the timeout covers the whole call and not each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c[256];
    // In line mode a single byte is read at a time, so nothing after the line feed is taken from
    // the pipe and lost to a later call.
    const ssize_t n = ::read(fd, c, wholeStream ? sizeof c : 1);
    if (n <= 0) break;
    text.append(c, static_cast<size_t>(n));
  }
  // On a timeout or the end of the stream this is whatever has arrived, perhaps without a line
  // feed, so callers have to check the text.
  return text;
}

// The exit status, or nothing after killing a child that did not end in time.
std::optional<int> WaitExit(Child& child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<int> result;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      // A death by signal becomes 128 plus its number, as in a shell: SIGTERM, number 15, gives
      // 143 and cannot be mistaken for a normal exit with 0.
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The process has been reaped and its number may be given to another one, so the destructor
      // must not signal it.
      child.pid = -1;
      return result;
    }
    std::this_thread::sleep_for(10ms);
  }
  return result;  // the destructor kills it
}

TEST(Binary, AnnouncesItselfWritesTheSessionAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const fs::path session = dir.path() / "session.json";
    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // real number is read from the announcement.
    Child child = Spawn({"--port", "0", "--layout", "cloud", "--session-out", session.string()});
    // The line doubles as the sign of readiness: the session file and the port are used right
    // after it without further waiting.
    const std::string line = ReadLine(child.out, 10s);
    std::smatch m;
    // regex_match has to cover the whole line including its line feed. m points into line, which
    // therefore must stay alive and unchanged while m is used.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("kpi-sim listening on http://127\\.0\\.0\\.1:([0-9]+)\n")))
        << "first line: '" << line << "' stderr: " << ReadLine(child.err, 1s, true);
    const int port = std::stoi(m[1]);

    struct stat st {};
    ASSERT_EQ(::stat(session.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json::value doc = Parse(ReadText(session));
    // The session must contain the port actually bound, not the 0 given on the command line.
    EXPECT_EQ(doc.at("tenant").at("ardentisUrl"), json::value("http://127.0.0.1:" + std::to_string(port) + "/Ardentis"));

    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto r = client.Get("/quenda/webapps/KPIs/assets/AdminPreferences.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    ASSERT_EQ(::kill(child.pid, sig), 0);
    // Status 0 shows that the signal was handled; a process ended by it would give 128 plus the
    // signal number.
    EXPECT_EQ(WaitExit(child, 10s), 0);
  }
}

// A listening socket on a free loopback port; with SO_REUSEPORT when asked.
int Listener(bool reusePort, int& port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int yes = 1;
  // Must be set before bind to have an effect on the address.
  if (reusePort) ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr still has port 0, so bind picks a free one; getsockname then writes the chosen port back
  // into addr.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 1) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(sock);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return sock;
}

// Two simulators on one port would share its connections at random: the second must refuse.
TEST(Binary, RefusesAPortThatIsInUse) {
  TempDir dir;
  struct Case {
    const char* label;
    bool reusePort;  // the holder allows sharing, as the server library does by default
    bool simulator;  // the holder is another simulator
  };
  // When both sockets set SO_REUSEPORT, Linux lets a second bind by the same user succeed, so a
  // bind error alone would not reveal the last two holders.
  for (const Case c : {Case{"plain listener", false, false}, Case{"listener allowing port sharing", true, false},
                       Case{"another simulator", false, true}}) {
    SCOPED_TRACE(c.label);
    int port = 0;
    int holder = -1;
    // Filled only when the holder is another simulator. It is destroyed at the end of each round,
    // which kills that process and frees the port.
    std::optional<Child> first;
    if (c.simulator) {
      first.emplace(Spawn({"--port", "0", "--layout", "onpremise", "--session-out", (dir.path() / "first.json").string()}));
      const std::string line = ReadLine(first->out, 10s);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex("kpi-sim listening on http://127\\.0\\.0\\.1:([0-9]+)\n")))
          << line;
      port = std::stoi(m[1]);
    } else {
      holder = Listener(c.reusePort, port);
      ASSERT_GE(holder, 0);
    }
    const fs::path session = dir.path() / "second.json";
    Child child = Spawn({"--port", std::to_string(port), "--layout", "onpremise", "--session-out", session.string()});
    // Reading standard error to its end waits until the child closes it, so the message is
    // complete before the exit status is asked for.
    const std::string err = ReadLine(child.err, 10s, true);
    EXPECT_EQ(WaitExit(child, 10s), 2);
    EXPECT_EQ(ReadLine(child.out, 1s, true), "");
    EXPECT_EQ(err, "kpi-sim: port " + std::to_string(port) +
                       " of 127.0.0.1 is already in use: stop what listens there, or pick another with --port (0 takes "
                       "a free one)\n");
    EXPECT_FALSE(fs::exists(session));  // no session for a simulator that never ran
    if (holder >= 0) ::close(holder);
  }
}

// A stopped simulator must not wait out the delay of an answer under way.
TEST(Binary, StopsAtOnceDuringAnAnswerDelay) {
  TempDir dir;
  Child child = Spawn({"--port", "0", "--layout", "cloud", "--delay-ms", "60000", "--session-out",
                       (dir.path() / "s.json").string()});
  const std::string line = ReadLine(child.out, 10s);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("kpi-sim listening on http://127\\.0\\.0\\.1:([0-9]+)\n"))) << line;
  const int port = std::stoi(m[1]);
  std::thread request([port] {
    httplib::Client client("127.0.0.1", port);
    // Longer than the 20 seconds allowed for the exit, so the client does not give up first and
    // thereby end the wait.
    client.set_read_timeout(30);
    client.Get("/keyhall/login?action=get_auth_params");
  });
  // Gives the request time to arrive and enter its delay before the signal is sent.
  std::this_thread::sleep_for(300ms);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  // Waits far longer than the limit checked next, so a slow stop can be told from one that does
  // not happen.
  EXPECT_EQ(WaitExit(child, 20s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  request.join();
}

TEST(Binary, RefusesBadCommandLinesWithOneLineAndStatusTwo) {
  TempDir dir;
  const std::string session = (dir.path() / "s.json").string();
  // A link planted where the session goes, pointing at a file that must survive.
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep me\n";
  const fs::path planted = dir.path() / "planted.json";
  fs::create_symlink(victim, planted);
  // A directory of its own, so that the spoilt data does not mix with the session paths under dir.
  TempDir brokenData;
  fs::copy(kDataDir, brokenData.path(), fs::copy_options::recursive);
  std::ofstream(brokenData.path() / "metrics.json", std::ios::trunc) << "{";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* mentions;
  };
  // Apart from the named fault each command line is complete. The faults range from options that
  // cannot be parsed to data that cannot be loaded and a session file that cannot be written.
  const Case cases[] = {
      {"unknown layout", {"--layout", "moon", "--session-out", session}, "moon"},
      {"no layout", {"--session-out", session}, "layout"},
      {"no session file", {"--layout", "cloud"}, "session-out"},
      {"unknown option", {"--layout", "cloud", "--session-out", session, "--colour"}, "colour"},
      {"port out of range", {"--port", "70000", "--layout", "cloud", "--session-out", session}, "port"},
      {"negative polls", {"--incomplete", "-1", "--layout", "cloud", "--session-out", session}, "incomplete"},
      {"bad status", {"--fail-status", "42", "--layout", "cloud", "--session-out", session}, "fail-status"},
      {"relative drop", {"--drop", "morvakpi", "--layout", "cloud", "--session-out", session}, "drop"},
      {"missing data", {"--data", (dir.path() / "nothing").string(), "--layout", "cloud", "--session-out", session},
       "metrics.json"},
      {"broken data", {"--data", brokenData.path().string(), "--layout", "cloud", "--session-out", session},
       "metrics.json"},
      {"unwritable session", {"--layout", "cloud", "--session-out", (dir.path() / "no" / "s.json").string()},
       "session"},
      {"session path is a planted link", {"--layout", "cloud", "--session-out", planted.string()}, "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Child child = Spawn(c.args);
    const std::string err = ReadLine(child.err, 10s, true);
    const std::string out = ReadLine(child.out, 1s, true);
    EXPECT_EQ(WaitExit(child, 10s), 2);
    EXPECT_EQ(out, "");
    // Needed before the next check: for an empty err, size() - 1 wraps round to npos, which is
    // also what find returns, so silence would pass for one line.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // exactly one line
    EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
  }
  // Checked after the loop, so it covers every command line and not just the one that names the
  // planted link.
  EXPECT_EQ(ReadText(victim), "keep me\n");
}


// ---------------------------------------------------------------------------------------------
// Replay

TEST(Replay, RebasesEveryRecordedOriginOnceAndOnlyWholeOrigins) {
  Recording r;
  // The second origin is a prefix of the first. Replacing it inside ":40001" would leave the last
  // digit behind and give ":400051", so only whole origins may match.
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
      {"escaped slashes", "{\"serverName\":\"https:\\/\\/plm.example.com\"}", "{\"serverName\":\"http:\\/\\/127.0.0.1:40005\"}"},
      {"nothing recorded", "http://other.example.com/a", "http://other.example.com/a"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The https origin is replaced together with its scheme, and slashes written as "\/" stay
    // escaped in the result.
    EXPECT_EQ(r.Rebased(c.in, base), c.out);
  }
}

TEST(Replay, AnswersEachPathWithItsRecordedSequence) {
  TempDir dir;
  std::ofstream(dir.path() / "session.json") << "{\"args\":{\"Url\":\"http://127.0.0.1:1/quenda\"}}";
  // Writes one numbered record. The numbers give the order in which the answers for a path are
  // replayed, here 1 before 3 for /idx.
  auto exchange = [&](int n, const char* method, const std::string& path, int status, const std::string& answer) {
    json::object o{{"method", method}, {"url", "http://127.0.0.1:1" + path}, {"status", status}, {"code", 0},
                   {"answer", answer}, {"responseHeaders", "Content-Type: application/json\r\n"}};
    char name[16];
    // The zero-padded name for n = 1 is 000001.json, eleven characters and the terminator, which
    // fits the buffer.
    std::snprintf(name, sizeof name, "%06d.json", n);
    std::ofstream(dir.path() / name) << json::serialize(o);
  };
  exchange(1, "POST", "/idx?x=1", 200, "{\"status\":\"queued\"}");
  exchange(2, "GET", "/a", 404, "{\"error\":\"gone\"}");
  exchange(3, "POST", "/idx", 200, "{\"status\":\"done\",\"at\":\"http://127.0.0.1:1/r\"}");
  const Recording recording = Recording::Load(dir.path().string());
  Options options;
  // The options hold a pointer, so the recording must outlive the simulator; being declared first,
  // it is destroyed last.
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
  // The query plays no part in the matching: the record for /idx?x=1 answers /idx?iteration=1. The
  // method does, since GET /idx finds nothing although POST has two answers.
  const Step steps[] = {
      {"POST", "/idx?iteration=1", 200, "{\"status\":\"queued\"}"},
      {"POST", "/idx?iteration=3", 200, "{\"status\":\"done\",\"at\":\"" + sim.BaseUrl() + "/r\"}"},
      {"POST", "/idx", 200, "{\"status\":\"done\",\"at\":\"" + sim.BaseUrl() + "/r\"}"},  // the last repeats
      {"GET", "/a", 404, "{\"error\":\"gone\"}"},
      {"GET", "/idx", 404, ""},  // recorded for POST only
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.method) + " " + step.path);
    // The form sent is neither a real call nor of the form content type, and carries no security
    // context: replay answers by method and path.
    const auto r = std::string(step.method) == "GET" ? client.Get(step.path) : client.Post(step.path, "a=1", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, step.status);
    // An empty body in the table means that just the status is checked.
    if (!step.body.empty()) {
      EXPECT_EQ(r->body, step.body);
    }
  }
  // The recorded session is rebased like the answers, so a client that starts from it comes to
  // this simulator.
  EXPECT_EQ(sim.Session(), "{\"args\":{\"Url\":\"" + sim.BaseUrl() + "/quenda\"}}");
  sim.Stop();
}

}  // namespace
