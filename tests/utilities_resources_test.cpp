// The utilities object's resources: the error dictionary, cockpit metrics, the formula KPI and
// RO fetch, and the metric display names with the caller's look-up cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorFOpen.h"
#include "KorOmxJsonObject.h"
#include "UtilitiesFixture.h"

using Utilities = KorDQSustainabilityWebServicesUtilities;

namespace {

// The dictionary path has no "/quenda" in front because the tests join it to the base of the
// tenant under test: "/quenda" for OnPremise, "/Ardentis" for Acme. The three paths below carry
// the prefix themselves, so they fit just a server URL that ends in "/quenda".
constexpr const char* kDicoFile = "/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json";
constexpr const char* kMetricNamesPath = "/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json";
constexpr const char* kContextPath = "/quenda/resources/Ardentis/security/getAuthorizedContext";
constexpr const char* kFormulaPath = "/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO";

constexpr const char* kDico = R"({"KPI_E1":"Boom"})";

// Compares whole lines, level mark "[D]" included, and searches everything recorded since the last
// ClearTrace. A test that loops over cases clears the trace first, or a line from an earlier case
// could satisfy the check.
bool HasLine(const std::string& line) {
  for (const std::string& l : KorPlatformTesting::TraceLines())
    if (l == line) return true;
  return false;
}

// Turns the list into plain strings so that one EXPECT_EQ checks length, order and duplicates
// together.
std::vector<std::string> Texts(const std::vector<KorUnicodeString>& list) {
  std::vector<std::string> out;
  for (const KorUnicodeString& s : list) out.push_back(s.Utf8());
  return out;
}

// Filters the client's own record by the full URL, host and query included. That differs from
// server.RequestsTo, which goes by path and sees what arrived. Order of sending is kept.
std::vector<KorPlatformTesting::SentRequest> SentTo(const std::string& url) {
  std::vector<KorPlatformTesting::SentRequest> out;
  for (const auto& r : KorPlatformTesting::SentRequests())
    if (r.url == url) out.push_back(r);
  return out;
}

// Builds on the scripted loopback server of the base fixture. The helpers differ in when the
// object is made: UseOnPremise leaves that to the test, OnPremise returns one already made, and
// UseUrl sets up a session with no tenant in it.
class ResourcesTest : public UtilitiesTest {
 protected:
  // The server plays an on-premise installation and the session points at it.
  void UseOnPremise() {
    // The answers are scripted before the session is set, and both before an object is made,
    // because making one already runs the discovery and reads the dictionary.
    ServeOnPremise();
    server.Script(std::string("/quenda") + kDicoFile, {Answer::Json(kDico)});
    UseSession(Session("OnPremise"));
  }
  // An on-premise object whose discovery has run; the requests it made are forgotten.
  Owned<Utilities> OnPremise() {
    UseOnPremise();
    Owned<Utilities> u = Make<Utilities>();
    // Clears the client's record only. The server still holds the discovery requests, which is why
    // tests filter its count by path and, when a path is asked repeatedly, compare it with an
    // earlier count.
    KorPlatformTesting::ClearSentRequests();
    return u;
  }
  // Only the start-up argument "Url" and the security parameters: what the resource calls read.
  void UseUrl(const std::string& url) {
    // May also be called after the object exists: the metric name tests change the URL between two
    // calls on one object and expect the second call to go to the new address.
    boost::json::object session{{"args", boost::json::object{{"Url", url}}}};
    SetSecurity(session, {std::begin(kSecurity), std::end(kSecurity)});
    UseSession(session);
  }

  // Held as a member so that it spans the whole test body, including objects made there; the
  // HasLine checks depend on the trace lines recorded meanwhile.
  TraceOn trace_;
};

// ---------------------------------------------------------------------------------------------
// Error dictionary

TEST_F(ResourcesTest, ErrorDictionaryIsReadOnceBelowTheServerUrl) {
  struct Case {
    const char* tenant;
    const char* base;  // where the server URL points for that tenant
  };
  const Case cases[] = {{"OnPremise", "/quenda"}, {"Acme", "/Ardentis"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tenant);
    // Drops the previous tenant's recorded requests as well as its scripts, so both installations
    // must be served again. Without this the count over all paths below would reach 2 in the
    // second round.
    server.Clear();
    ServeOnPremise();
    ServeCloud();
    server.Script(std::string(c.base) + kDicoFile, {Answer::Json(kDico)});
    UseSession(Session(c.tenant));
    Owned<Utilities> u = Make<Utilities>();

    EXPECT_EQ(u->ResourceServerURL().Utf8(), server.Url() + c.base);
    EXPECT_EQ(server.RequestsTo(std::string(c.base) + kDicoFile).size(), 1u);
    int dicoReads = 0;
    // Counts by the end of the path, so a further read below some other base shows up too; the
    // exact-path check above would miss it.
    for (const RecordedRequest& r : server.Requests()) dicoReads += r.path.ends_with(kDicoFile) ? 1 : 0;
    EXPECT_EQ(dicoReads, 1);
    EXPECT_EQ(u->ErrorDictionary().ToString().Utf8(), kDico);
  }
}

TEST_F(ResourcesTest, ErrorDictionaryFailuresReturnTheFailingCode) {
  // Names the file step that is made to fail: opening, asking for the size or reading. None leaves
  // the outcome to the scripted answer alone.
  enum Inject { None, Open, Size, Read };
  struct Case {
    const char* name;
    Answer answer;
    Inject inject;
    KorHRESULT injected;
    KorHRESULT expected;
    const char* dictionary;  // afterwards
  };
  // The split lies at the size. A failure up to there returns its code and keeps the old
  // dictionary, and an empty resource keeps it too but reports success. Beyond it the old content
  // is gone: a failed read or broken JSON leaves "{}", still with KOR_S_OK.
  const Case cases[] = {
      {"open fails", Answer::Json(R"({"x":1})"), Open, KOR_E_ACCESSDENIED, KOR_E_ACCESSDENIED, kDico},
      {"resource missing", Answer::Text(404, R"({"x":1})"), None, 0, KOR_E_NOTFOUND, kDico},
      {"size fails", Answer::Json(R"({"x":1})"), Size, KOR_E_INVALIDDATA, KOR_E_INVALIDDATA, kDico},
      {"empty resource", Answer::Json(""), None, 0, KOR_S_OK, kDico},
      // Past the size the code is the size's, whatever the read and the load made of it.
      {"read fails", Answer::Json(R"({"x":1})"), Read, KOR_E_OUTOFMEMORY, KOR_S_OK, "{}"},
      {"not JSON", Answer::Json("{\"x\":"), None, 0, KOR_S_OK, "{}"},
      {"new content", Answer::Json(R"({"KPI_E2":"Other"})"), None, 0, KOR_S_OK, R"({"KPI_E2":"Other"})"},
  };
  Owned<Utilities> u = OnPremise();
  const std::string path = std::string("/quenda") + kDicoFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a freshly loaded kDico. Otherwise a case expecting the old content
    // could be looking at the "{}" or the new entries left by the one before it.
    server.Script(path, {Answer::Json(kDico)});
    ASSERT_EQ(u->RetrieveErrorDico(), KOR_S_OK);
    ASSERT_EQ(u->ErrorDictionary().ToString().Utf8(), kDico);

    server.Script(path, {c.answer});
    // Armed only now, after the reload above, so that the failure hits the call under test and not
    // the preparation.
    if (c.inject == Open) KorPlatformTesting::FailNextFileOpen(c.injected);
    if (c.inject == Size) KorPlatformTesting::FailNextFileSize(c.injected);
    if (c.inject == Read) KorPlatformTesting::FailNextFileRead(c.injected);
    EXPECT_EQ(u->RetrieveErrorDico(), c.expected);
    EXPECT_EQ(u->ErrorDictionary().ToString().Utf8(), c.dictionary);
  }
}

TEST_F(ResourcesTest, ErrorMessageComesOnlyFromEntriesOfTypeError) {
  struct Case {
    const char* entry;
    KorHRESULT expected;
    const char* message;  // "before" is what the argument held
  };
  // The type is matched without regard to case but as a whole, so "ERROR" passes and "errors" does
  // not. Once the type fits, a missing or non-string message yields success with an empty text,
  // overwriting "before"; a type that does not fit leaves the argument alone.
  const Case cases[] = {
      {R"({"type":"error","message":"Bad domain"})", KOR_S_OK, "Bad domain"},
      {R"({"type":"Error","message":"Bad domain"})", KOR_S_OK, "Bad domain"},
      {R"({"type":"ERROR","message":"Bad domain","code":3})", KOR_S_OK, "Bad domain"},
      {R"({"type":"error"})", KOR_S_OK, ""},
      {R"({"type":"error","message":17})", KOR_S_OK, ""},
      {R"({"type":"warning","message":"Bad domain"})", KOR_E_FAIL, "before"},
      {R"({"type":"errors","message":"Bad domain"})", KOR_E_FAIL, "before"},
      {R"({"type":1,"message":"Bad domain"})", KOR_E_FAIL, "before"},
      {R"({"message":"Bad domain"})", KOR_E_FAIL, "before"},
      {R"({})", KOR_E_FAIL, "before"},
  };
  Owned<Utilities> u = Make<Utilities>();  // no session: nothing is discovered, nothing needed
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    KorOmxJsonObject entry;
    // Stops the test if an entry does not parse, since an unloaded entry has no type and would
    // pass for one of the KOR_E_FAIL cases.
    ASSERT_GE(entry.LoadFromString(KorOmxUTF8String(KorUnicodeString(c.entry))), 0);
    KorUnicodeString message("before");
    EXPECT_EQ(u->GetErrorMessageFromDico(entry, message), c.expected);
    EXPECT_EQ(message.Utf8(), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Without the start-up argument "Url" none of the resources is asked for.

TEST_F(ResourcesTest, WithoutTheUrlArgumentNothingIsReadOrSent) {
  // The tenant is present and only "Url" is missing, so the failures below come from the missing
  // argument and not from an empty session.
  UseSession(Session("OnPremise", /*withUrl=*/false));
  Owned<Utilities> u = Make<Utilities>();
  EXPECT_TRUE(u->ErrorDictionary().IsEmpty());
  // Left pending, this shows at the end that no operation below opened a file.
  KorPlatformTesting::FailNextFileOpen(KOR_E_ACCESSDENIED);

  EXPECT_EQ(u->RetrieveErrorDico(), KOR_E_FAIL);

  KorUnicodeString answer("before");
  EXPECT_EQ(u->CallFetchFormulaKPIAndROWebservice("?a=1", answer), KOR_E_FAIL);
  EXPECT_EQ(answer.Utf8(), "before");

  // Seeded like the other output arguments: a failing call must leave what the caller had, not
  // clear it.
  std::vector<KorUnicodeString> metrics{"before"};
  EXPECT_EQ(u->GetCockpitMetrics("Energy", metrics), KOR_E_FAIL);
  EXPECT_EQ(Texts(metrics), std::vector<std::string>{"before"});

  KorUnicodeString content("before");
  EXPECT_EQ(u->GetSustainabilityNLSReference(content), KOR_E_FAIL);
  EXPECT_EQ(content.Utf8(), "before");

  KorUnicodeString unused, result("before");
  std::optional<KorOmxJsonObject> cache;
  EXPECT_EQ(u->GetMetricNLS(unused, "Solo", result, cache), KOR_E_FAIL);
  EXPECT_EQ(result.Utf8(), "before");
  // Even this failure fills the cache, with an empty object. A caller who keeps it will go on
  // getting KOR_E_FAIL until the cache is reset.
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->IsEmpty());
  EXPECT_TRUE(HasLine("[D] GetMetricNLS Solo -> before"));

  // Checks both ends: nothing was sent by the client, to whatever address, and nothing arrived at
  // the server.
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_TRUE(server.Requests().empty());
  std::uint32_t handle = 0;
  // Getting the injected code back proves the failure was still waiting. The probe also uses it
  // up, so it cannot spill into a later test.
  EXPECT_EQ(KorFOpen("/nonexistent/open-probe", "r", handle), KOR_E_ACCESSDENIED);
}

// ---------------------------------------------------------------------------------------------
// Cockpit metrics

TEST_F(ResourcesTest, CockpitsAreFetchedOnceThenAnsweredFromTheCache) {
  Owned<Utilities> u = OnPremise();
  server.Script(kContextPath, {Answer::Json(R"({"cockpits":[{"name":"Energy","leaveKpis":["GWP","PED"]},)"
                                            R"({"name":"Water","leaveKpis":["WU"]}],"other":{"x":1}})")});

  // The old element must be gone afterwards: on success the list is replaced, not appended to.
  std::vector<KorUnicodeString> metrics{"stale"};
  ASSERT_EQ(u->GetCockpitMetrics("Energy", metrics), KOR_S_OK);
  EXPECT_EQ(Texts(metrics), (std::vector<std::string>{"GWP", "PED"}));

  const auto sent = SentTo(server.Url() + kContextPath);
  // An assertion rather than an expectation, because sent[0] is read next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, 1);
  EXPECT_EQ(sent[0].headerLines, std::vector<std::string>{kContextLine});
  EXPECT_FALSE(sent[0].hasPostData);

  // The server now answers differently; the cache does not notice.
  server.Script(kContextPath, {Answer::Json(R"({"cockpits":[{"name":"Water","leaveKpis":["changed"]}]})")});
  struct Later {
    const char* name;
    std::vector<std::string> metrics;
  };
  // "Water" must still give "WU" from the first answer. "Unlisted" is asked twice to show that an
  // unknown name succeeds with an empty list and does not cause another fetch, neither the first
  // time nor the second.
  const Later later[] = {{"Water", {"WU"}}, {"Unlisted", {}}, {"Unlisted", {}}, {"Energy", {"GWP", "PED"}}};
  for (const Later& c : later) {
    SCOPED_TRACE(c.name);
    metrics = {"stale"};
    EXPECT_EQ(u->GetCockpitMetrics(c.name, metrics), KOR_S_OK);
    EXPECT_EQ(Texts(metrics), c.metrics);
  }
  EXPECT_EQ(server.RequestsTo(kContextPath).size(), 1u);
}

TEST_F(ResourcesTest, CockpitListsFollowTheAnswer) {
  struct Case {
    const char* name;
    const char* cockpits;  // the "cockpits" array
    const char* asked;
    std::vector<std::string> metrics;
  };
  // A cockpit without a name is filed under the empty text, so asking for "" finds it. Elements
  // that are not strings become empty texts instead of being dropped: "x",7,null,{"k":1},"x" stays
  // five long. A list that is missing or not an array counts as empty, and the call still
  // succeeds.
  const Case cases[] = {
      {"same name twice: the later wins",
       R"([{"name":"A","leaveKpis":["x"]},{"name":"A","leaveKpis":["y","z"]}])",
       "A",
       {"y", "z"}},
      {"no leaveKpis", R"([{"name":"A"},{"name":"B","leaveKpis":["x"]}])", "A", {}},
      {"leaveKpis not an array", R"([{"name":"A","leaveKpis":"x"}])", "A", {}},
      {"no name", R"([{"leaveKpis":["x","y"]},{"name":"A","leaveKpis":["z"]}])", "", {"x", "y"}},
      {"non-string elements keep their place",
       R"([{"name":"A","leaveKpis":["x",7,null,{"k":1},"x"]}])",
       "A",
       {"x", "", "", "", "x"}},
      {"an element that is not an object", R"([5,{"name":"A","leaveKpis":["x"]}])", "A", {"x"}},
      {"nested cockpits are not walked",
       R"([{"name":"A","leaveKpis":["x"],"cockpits":[{"name":"B","leaveKpis":["y"]}]}])",
       "B",
       {}},
      {"names compare exactly", R"([{"name":"Energy","leaveKpis":["x"]}])", "energy", {}},
  };
  UseOnPremise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script(kContextPath, {Answer::Json(std::string(R"({"cockpits":)") + c.cockpits + "}")});
    // A new object for each case, because the cockpit cache belongs to the object and would go on
    // answering from the previous case.
    Owned<Utilities> u = Make<Utilities>();
    std::vector<KorUnicodeString> metrics{"stale"};
    EXPECT_EQ(u->GetCockpitMetrics(c.asked, metrics), KOR_S_OK);
    EXPECT_EQ(Texts(metrics), c.metrics);
  }
}

TEST_F(ResourcesTest, CockpitFetchWithoutCockpitsFailsAndIsTriedAgain) {
  struct Case {
    const char* name;
    Answer answer;
  };
  // Where the answer holds a metric, it is called "bad", so accepting it by mistake would show in
  // the list. The 500 case has a well-formed body and must fail on its status alone. An empty
  // cockpits array is a failure too, unlike a name that is absent from a filled one.
  const Case cases[] = {
      {"exchange fails", Answer::Json(R"({"cockpits":[{"name":"A","leaveKpis":["bad"]}]})", 500)},
      {"empty answer", Answer::Json("")},
      {"not JSON", Answer::Json("{\"cockpits\":[")},
      {"not an object", Answer::Json(R"([{"name":"A","leaveKpis":["bad"]}])")},
      {"no cockpits", Answer::Json(R"({"cockpit":[{"name":"A","leaveKpis":["bad"]}]})")},
      {"empty cockpits", Answer::Json(R"({"cockpits":[]})")},
      {"cockpits not an array", Answer::Json(R"({"cockpits":{"name":"A","leaveKpis":["bad"]}})")},
  };
  UseOnPremise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two answers for one path, handed out in order: the first request gets the bad one, the
    // repeat gets the good one.
    server.Script(kContextPath, {c.answer, Answer::Json(R"({"cockpits":[{"name":"A","leaveKpis":["x"]}]})")});
    // The server is not cleared between cases, so the count keeps growing by two: the third case
    // starts at 4 and ends at 6. Only the difference says what this case sent.
    const std::size_t before = server.RequestsTo(kContextPath).size();
    Owned<Utilities> u = Make<Utilities>();

    std::vector<KorUnicodeString> metrics{"stale"};
    EXPECT_EQ(u->GetCockpitMetrics("A", metrics), KOR_E_FAIL);
    // The failed fetch leaves the caller's list as it was and caches nothing, which is what lets
    // the same object succeed on the next call.
    EXPECT_EQ(Texts(metrics), std::vector<std::string>{"stale"});
    EXPECT_EQ(u->GetCockpitMetrics("A", metrics), KOR_S_OK);
    EXPECT_EQ(Texts(metrics), std::vector<std::string>{"x"});
    EXPECT_EQ(server.RequestsTo(kContextPath).size() - before, 2u);
  }
}

// ---------------------------------------------------------------------------------------------
// Formula KPIs and ROs

TEST_F(ResourcesTest, FormulaFetchGluesTheQueryToTheResource) {
  struct Case {
    const char* query;
    const char* path;  // what the server sees, without the query
  };
  // The query is appended as it stands, with no separator added or checked. "Extra?x=1" therefore
  // lengthens the last path segment, and a caller who wants a query must supply the "?" himself.
  // The escaped comma "%2C" must also go out unchanged.
  const Case cases[] = {
      {"?type=KPI&names=a%2Cb", kFormulaPath},
      {"", kFormulaPath},
      {"Extra?x=1", "/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndROExtra"},
      {"/sub", "/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO/sub"},
  };
  Owned<Utilities> u = OnPremise();
  const std::string body = R"({"formulas":[{"id":"F1"}]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    server.Script(c.path, {Answer::Json(body)});
    // The first two cases share a path, so the second starts with one request already counted.
    const std::size_t before = server.RequestsTo(c.path).size();
    KorPlatformTesting::ClearSentRequests();
    KorPlatformTesting::ClearTrace();

    KorUnicodeString answer("before");
    // Success is 1 here and a failed exchange gives 0, as the next test shows, while a missing
    // "Url" gives KOR_E_FAIL. A caller has to tell three outcomes apart.
    EXPECT_EQ(u->CallFetchFormulaKPIAndROWebservice(c.query, answer), 1);
    EXPECT_EQ(answer.Utf8(), body);

    const auto sent = KorPlatformTesting::SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, server.Url() + kFormulaPath + c.query);
    EXPECT_EQ(sent[0].method, 1);
    EXPECT_EQ(sent[0].headerLines, std::vector<std::string>{kContextLine});
    EXPECT_FALSE(sent[0].hasPostData);
    EXPECT_EQ(server.RequestsTo(c.path).size() - before, 1u);
    EXPECT_TRUE(HasLine("[D] CallFetchFormulaKPIAndROWebservice result " + body));
  }
}

TEST_F(ResourcesTest, FailingFormulaFetchReturnsZeroWithWhatCameBack) {
  struct Case {
    const char* name;
    Answer answer;
    const char* expected;
  };
  // A failed exchange still overwrites the argument: with the error body if there was one, with an
  // empty text if the connection dropped. So the text alone does not tell success from failure;
  // the return value does.
  const Case cases[] = {
      {"server error", Answer::Json(R"({"error":"down"})", 500), R"({"error":"down"})"},
      {"not found", Answer::Text(404, "no such resource"), "no such resource"},
      {"connection dropped", Answer::Dropped(), ""},
  };
  Owned<Utilities> u = OnPremise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script(kFormulaPath, {c.answer});
    KorPlatformTesting::ClearTrace();
    KorUnicodeString answer("before");
    EXPECT_EQ(u->CallFetchFormulaKPIAndROWebservice("?q=1", answer), 0);
    EXPECT_EQ(answer.Utf8(), c.expected);
    EXPECT_TRUE(HasLine(std::string("[D] CallFetchFormulaKPIAndROWebservice result ") + c.expected));
  }
}

// ---------------------------------------------------------------------------------------------
// Metric display names

constexpr const char* kMetricNames =
    R"({"kA":"Shared","kB":"Shared","kC":"Shared","kD":"Solo","kE":1,"kF":null,"kG":"Pair",)"
    R"("kH":"Pair","kI":{"x":"Solo"},"kJ":["Solo"],"":"Nameless"})";

TEST_F(ResourcesTest, MetricNamesAreInvertedOnceAndLookedUpFromTheCache) {
  struct Case {
    const char* display;
    KorHRESULT expected;
    const char* result;  // "before" is what the argument held
  };
  // The resource maps key to display text, and the cache holds the reverse. For "Shared", kA is
  // stored alone, kB goes in front of it, and kC is added at the end, giving [kB,kA,kC]. The
  // non-string values of kE, kF, kI and kJ meet under "" in the same way: [kF,kE,kI,kJ]. A single
  // key comes back without brackets, and matching is case-sensitive.
  const Case cases[] = {
      {"Solo", KOR_S_OK, "kD"},
      // Later keys come first for two, then in visiting order.
      {"Shared", KOR_S_OK, "[kB,kA,kC]"},
      {"Pair", KOR_S_OK, "[kH,kG]"},
      // Values that are not strings share the empty display text.
      {"", KOR_S_OK, "[kF,kE,kI,kJ]"},
      {"solo", KOR_E_FAIL, "before"},
      {"Missing", KOR_E_FAIL, "before"},
      // The one key is itself empty: no key to give, and the member is no list either.
      {"Nameless", KOR_E_FAIL, "before"},
  };
  Owned<Utilities> u = OnPremise();
  server.Script(kMetricNamesPath, {Answer::Json(kMetricNames)});
  std::optional<KorOmxJsonObject> cache;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    KorPlatformTesting::ClearTrace();
    // The first argument holds "ignored" here and is empty in other tests; the results do not
    // depend on it.
    KorUnicodeString unused("ignored"), result("before");
    EXPECT_EQ(u->GetMetricNLS(unused, c.display, result, cache), c.expected);
    EXPECT_EQ(result.Utf8(), c.result);
    // The line is written for hits and misses alike, and on a miss it shows the caller's untouched
    // text.
    EXPECT_TRUE(HasLine(std::string("[D] GetMetricNLS ") + c.display + " -> " + c.result));
    ASSERT_TRUE(cache.has_value());
  }
  // Seven look-ups, misses included, cost one read: a name that is not in the filled cache does
  // not send the call back to the server.
  EXPECT_EQ(server.RequestsTo(kMetricNamesPath).size(), 1u);

  // Another cache reads the resource again.
  std::optional<KorOmxJsonObject> other;
  // The same object is used with an empty cache, so the second read shows that the names are kept
  // by the caller and not in the object.
  KorUnicodeString unused, result;
  EXPECT_EQ(u->GetMetricNLS(unused, "Pair", result, other), KOR_S_OK);
  EXPECT_EQ(result.Utf8(), "[kH,kG]");
  EXPECT_EQ(server.RequestsTo(kMetricNamesPath).size(), 2u);
}

TEST_F(ResourcesTest, MetricNamesCacheFilledWithoutTheResourceFailsUntilEmptied) {
  // Started and stopped just to obtain an address at which nothing listens any more.
  LoopbackServer gone;
  const std::string goneUrl = gone.Url();
  gone.Stop();
  struct Case {
    const char* name;
    bool unreachable;
    Answer answer;
  };
  // The unreachable and missing cases carry the valid names, so they can fail only through the
  // connection or the status, not through the content.
  const Case cases[] = {
      {"server unreachable", true, Answer::Json(kMetricNames)},
      {"resource missing", false, Answer::Text(404, kMetricNames)},
      {"not JSON", false, Answer::Json("{\"kD\":")},
      {"not an object", false, Answer::Json(R"(["kD","Solo"])")},
      {"empty resource", false, Answer::Json("")},
  };
  Owned<Utilities> u = Make<Utilities>();  // no tenant: the constructor sends nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Clear();
    server.Script(kMetricNamesPath, {c.answer});
    // Set for every case, since the end of the previous round left the session pointing at the
    // working server.
    UseUrl((c.unreachable ? goneUrl : server.Url()) + "/quenda");
    KorPlatformTesting::ClearTrace();

    std::optional<KorOmxJsonObject> cache;
    KorUnicodeString unused, result("before");
    EXPECT_EQ(u->GetMetricNLS(unused, "Solo", result, cache), KOR_E_FAIL);
    EXPECT_EQ(result.Utf8(), "before");
    // The cache is filled but empty, and that is how the failure is remembered: later calls see a
    // cache and do not read again.
    ASSERT_TRUE(cache.has_value());
    EXPECT_TRUE(cache->IsEmpty());
    EXPECT_TRUE(HasLine("[D] GetMetricNLS Solo -> before"));

    // The resource is back, but the filled cache is only looked in.
    server.Script(kMetricNamesPath, {Answer::Json(kMetricNames)});
    UseUrl(server.Url() + "/quenda");
    // Taken after the failed read, which reaches this server in some cases and not in the
    // unreachable one, so the checks below compare against it instead of a fixed number.
    const std::size_t reads = server.RequestsTo(kMetricNamesPath).size();
    EXPECT_EQ(u->GetMetricNLS(unused, "Solo", result, cache), KOR_E_FAIL);
    EXPECT_EQ(result.Utf8(), "before");
    EXPECT_EQ(server.RequestsTo(kMetricNamesPath).size(), reads);

    // Resetting the optional is what permits a new read; an empty object inside it would not.
    cache.reset();
    EXPECT_EQ(u->GetMetricNLS(unused, "Solo", result, cache), KOR_S_OK);
    EXPECT_EQ(result.Utf8(), "kD");
    EXPECT_EQ(server.RequestsTo(kMetricNamesPath).size(), reads + 1);
  }
}

TEST_F(ResourcesTest, MetricNamesReferenceGivesTheResourceTextOrTheFailingCode) {
  enum Inject { None, Open, Size, Read };
  struct Case {
    const char* name;
    Answer answer;
    Inject inject;
    KorHRESULT injected;
    KorHRESULT expected;
    const char* content;  // "before" is what the argument held
  };
  // As with the dictionary, failures up to the size return their code and leave the argument
  // alone. An empty resource also leaves "before" but reports success, and a failed read reports
  // success with an emptied text. KOR_S_OK by itself therefore does not mean that the names
  // arrived.
  const Case cases[] = {
      {"read", Answer::Json(kMetricNames), None, 0, KOR_S_OK, kMetricNames},
      {"open fails", Answer::Json(kMetricNames), Open, KOR_E_ACCESSDENIED, KOR_E_ACCESSDENIED, "before"},
      {"resource missing", Answer::Text(404, kMetricNames), None, 0, KOR_E_NOTFOUND, "before"},
      {"size fails", Answer::Json(kMetricNames), Size, KOR_E_INVALIDDATA, KOR_E_INVALIDDATA, "before"},
      {"empty resource", Answer::Json(""), None, 0, KOR_S_OK, "before"},
      {"read fails", Answer::Json(kMetricNames), Read, KOR_E_OUTOFMEMORY, KOR_S_OK, ""},
  };
  Owned<Utilities> u = OnPremise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script(kMetricNamesPath, {c.answer});
    // Armed right before the call, well after the object was made, because making it reads the
    // error dictionary and might use up the failure.
    if (c.inject == Open) KorPlatformTesting::FailNextFileOpen(c.injected);
    if (c.inject == Size) KorPlatformTesting::FailNextFileSize(c.injected);
    if (c.inject == Read) KorPlatformTesting::FailNextFileRead(c.injected);
    KorUnicodeString content("before");
    EXPECT_EQ(u->GetSustainabilityNLSReference(content), c.expected);
    EXPECT_EQ(content.Utf8(), c.content);
  }
}

}  // namespace

TEST_F(ResourcesTest, MetricNamesReadThatRunsOutOfMemoryLeavesTheCacheEmpty) {
  // Unlike an unreachable resource, a read that ran out of memory fills no cache: the next call
  // reads again instead of failing until the caller empties it.
  server.Script(kMetricNamesPath, {Answer::Json(kMetricNames)});
  // This session has no tenant, so making the object sends nothing and the single scripted
  // resource is enough.
  UseUrl(server.Url() + "/quenda");
  Owned<Utilities> u = Make<Utilities>();
  std::optional<KorOmxJsonObject> cache;
  KorUnicodeString unused, result("before");
  KorPlatformTesting::FailNextFileOpen(KOR_E_OUTOFMEMORY);
  // The code comes through as it is, where the other failed reads of this call end in KOR_E_FAIL,
  // so a caller can recognise the case worth repeating.
  EXPECT_EQ(u->GetMetricNLS(unused, "Solo", result, cache), KOR_E_OUTOFMEMORY);
  EXPECT_EQ(result.Utf8(), "before");
  EXPECT_FALSE(cache.has_value());
  // The same cache variable is passed again without a reset. The injected failure is spent, so
  // this call reads the resource and fills the cache.
  EXPECT_EQ(u->GetMetricNLS(unused, "Solo", result, cache), KOR_S_OK);
  EXPECT_EQ(result.Utf8(), "kD");
}
