// The recurrent processor calls of the utilities object: bodies, headers, polling and waits,
// and what is raised into the knowledge engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorGetNlsString.h"
#include "UtilitiesFixture.h"

namespace {

using Utilities = KorDQSustainabilityWebServicesUtilities;

// Runs the processor calls of the utilities object against a loopback server. A test scripts the
// answers of the index path, makes a call, then compares the recorded request bodies, the recorded
// waits, the messages raised and the answer handed back. The fixture makes the object only after
// the server and session are ready, and forgets the requests and trace of that set-up so that the
// checks see the call alone. A WaitRecorder has to be alive while the call runs, since it is what
// notes the waits. The small helpers convert between the library's strings and std::string.
std::string S(const KorUnicodeString& s) { return s.Utf8(); }
// Passes a bare C string, so a text holding a zero byte would end there.
KorUnicodeString U(const std::string& s) { return KorUnicodeString(s.c_str()); }
// Looks the text up in the catalogue, so the tests depend on the message key and not on its
// wording.
std::string Nls(const char* key) { return S(KorGetNlsString("SKorDQSustainabilityNLS", key)); }

constexpr const char* kIndex = "/morvakpi/Index";
constexpr const char* kFormLine = "Content-Type:application/x-www-form-urlencoded; charset=UTF-8";

class ProcessorTest : public UtilitiesTest {
 protected:
  // The order matters: the object needs the server and session in place to have an index URL.
  void SetUp() override {
    UtilitiesTest::SetUp();
    ServeOnPremise();
    UseSession(Session("OnPremise"));
    u = Make<Utilities>();
    // Without an index URL the calls send nothing, so stopping here avoids misleading failures in
    // each test.
    ASSERT_FALSE(u->KPIIndexURL().IsEmpty());
    // Some tests look at the whole list of sent requests or trace lines, so whatever the set-up
    // produced is dropped first.
    KorPlatformTesting::ClearSentRequests();
    KorPlatformTesting::ClearTrace();
  }
  void TearDown() override {
    // Releases the object before the base fixture takes down what it was built on.
    u.reset();
    UtilitiesTest::TearDown();
  }
  void Answers(std::vector<Answer> answers) { server.Script(kIndex, std::move(answers)); }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.RequestsTo(kIndex)) out.push_back(r.body);
    return out;
  }
  long IndexRequests() const { return static_cast<long>(server.RequestsTo(kIndex).size()); }
  // The session's Tavrel URL names a port, so "serverTavrel" keeps it and adds none. Every
  // value is percent-encoded.
  std::string UserInfo() const {
    const std::string base = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(server.Port());
    return "&userID=jdoe&urlTavrel=" + base + "%2Fquenda&serverTavrel=" + base + "&ticketTavrel=" + kStartupTicket +
           "&shouldCache=true";
  }

  Owned<Utilities> u;
  KorPlatformTesting::RecordingErrorManager errors;
};

// What separates the two is the number of top-level members, one against two, not the status text.
const std::string kIncomplete = "{\"status\":\"loading\"}";
const std::string kComplete = "{\"status\":\"done\",\"rows\":[1,2]}";

// Four requests: the opening one, then polls 1 to 3. The third poll is complete, so it ends the
// call without a wait.
TEST_F(ProcessorTest, MissingDataBodiesHeadersAndWaits) {
  Answers({Answer::Json(kComplete), Answer::Json(kIncomplete), Answer::Json(kIncomplete), Answer::Json(kComplete)});
  // The probe notes how many index requests had arrived when each wait began, which fixes the
  // place of the wait between the requests.
  WaitRecorder waits([this] { return IndexRequests(); });
  KorUnicodeString answer;
  // Starts from a different value so that the check for NoCallError proves the call wrote it.
  Utilities::CallError error = Utilities::MissingKPIIndexUrl;
  EXPECT_EQ(u->CallGetOskaMissingProcessor(U("Cars"), U("id1,id2"), U("GWP,Water"), answer, error), 1);
  EXPECT_EQ(error, Utilities::NoCallError);
  EXPECT_EQ(S(answer), kComplete);
  EXPECT_EQ(errors.Count(), 0);

  // The missing-data processor polls even after a complete first answer.
  const std::vector<std::string> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 4u);
  const std::string& first = bodies[0];
  const std::size_t id = first.find("&RequestID=");
  ASSERT_NE(id, std::string::npos);
  const std::size_t idEnd = first.find('&', id + 1);
  // 11 is the length of "&RequestID=". The ID differs from run to run, so it is cut out of the
  // first body and used to build the expected text of all four, which also proves that it stays
  // the same during a call.
  const std::string requestId = first.substr(id + 11, idEnd - id - 11);
  EXPECT_EQ(requestId.size(), 36u);
  // The commas in the caller's values go out as they are, while the user fields are
  // percent-encoded.
  const std::string query = "&Domain=Cars&Physicalids=id1,id2&Metrics=GWP,Water&RequestID=" + requestId + UserInfo() +
                            "&processorName=GetOskaMissing&type=RecurrentCall";
  EXPECT_EQ(bodies, (std::vector<std::string>{query + "&iteration=1&cache=-1", query + "&iteration=1&cache=-1",
                                              query + "&iteration=2&cache=-1", query + "&iteration=3&cache=-1"}));

  // Two header lines, in order; every request POSTs to the index with the backslashes gone.
  for (const auto& sent : KorPlatformTesting::SentRequests()) {
    EXPECT_EQ(sent.headerLines, (std::vector<std::string>{kFormLine, kContextLine}));
    EXPECT_EQ(sent.method, 0);
    EXPECT_EQ(sent.url, server.Url() + kIndex);
  }
  // 4 s after each incomplete poll (after the 2nd and 3rd requests), none before the first poll.
  const auto w = waits.Waits();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].duration, std::chrono::milliseconds(4000));
  EXPECT_EQ(w[0].probe, 2);
  EXPECT_EQ(w[1].duration, std::chrono::milliseconds(4000));
  EXPECT_EQ(w[1].probe, 3);
}

// The first answer mentions localhost, which lets this call go on to poll; the table test below
// has the case where it does not. The first poll is complete, hence no wait.
TEST_F(ProcessorTest, MetricsOverQueryAndPolling) {
  Answers({Answer::Json("{\"status\":\"queued\",\"node\":\"localhost\"}"), Answer::Json(kComplete)});
  WaitRecorder waits;
  KorUnicodeString answer;
  Utilities::CallError error;
  EXPECT_EQ(
      u->CallGetOskaMetricsOverProcessor(U("Cars"), U("id1"), U("GWP"), U("gt"), U("10"), U("0.5"), answer, error), 1);
  EXPECT_EQ(S(answer), kComplete);
  const std::vector<std::string> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix check. The random
  // request ID sits between this prefix and the tail checked next.
  ASSERT_EQ(bodies[0].rfind("Domain=Cars&Physicalids=id1&Metrics=GWP&RequestID=", 0), 0u) << bodies[0];
  const std::string tail = "&compare=gt&compareto=10&tolerance=0.5" + UserInfo() +
                           "&processorName=GetOskaMetricsOver&type=RecurrentCall&iteration=1&cache=-1";
  EXPECT_EQ(bodies[0].substr(bodies[0].size() - tail.size()), tail);
  EXPECT_EQ(bodies[1], bodies[0]) << "the first poll repeats iteration 1";
  EXPECT_TRUE(waits.Waits().empty());
  EXPECT_EQ(errors.Count(), 0);
}

TEST_F(ProcessorTest, EachInputCallUsesANewRequestId) {
  // Each call sends its opening request and one poll that is complete at once, so requests 0 and 1
  // belong to the first call, 2 and 3 to the second.
  Answers({Answer::Json(kComplete)});
  KorUnicodeString answer;
  Utilities::CallError error;
  u->CallGetOskaMissingProcessor(U("D"), U("I"), U("M"), answer, error);
  u->CallGetOskaMissingProcessor(U("D"), U("I"), U("M"), answer, error);
  const auto requests = server.RequestsTo(kIndex);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Param("RequestID"), requests[1].Param("RequestID"));
  EXPECT_EQ(requests[2].Param("RequestID"), requests[3].Param("RequestID"));
  EXPECT_NE(requests[0].Param("RequestID"), requests[2].Param("RequestID"));
}

// The missing-data call polls after a first exchange that succeeded; the metrics-over call also
// wants that answer to be empty or to mention localhost. Only a failure at this first stage raises
// a message. Once polling has begun, the returned code follows the last exchange: 1 if it
// succeeded, 0 if not.
TEST_F(ProcessorTest, OutcomesOfTheCallTable) {
  // In "three incomplete polls" the third poll has one member, but step 3 is the last, so after a
  // third wait its answer is taken as it is: 4 requests, 3 waits. A failed poll does not end the
  // loop by itself, yet an error body of two members does, at once.
  struct Case {
    const char* what;
    bool metricsOver;
    std::vector<Answer> answers;
    KorHRESULT code;
    std::size_t requests;
    std::size_t waits;
    std::string raised;  // catalogue key, or empty
    // The caller's string starts as "previous", so these rows also show that a failed call
    // replaces it with the body received.
    std::string answer;
  } cases[] = {
      {"first exchange fails", false, {Answer::Json("{\"error\":{}}", 500)}, 0, 1, 0, "CallFailed", "{\"error\":{}}"},
      {"metrics-over: non-empty first answer without localhost",
       true,
       {Answer::Json("{}")},
       1,
       1,
       0,
       "CallFailed",
       "{}"},
      {"metrics-over: empty first answer polls",
       true,
       {Answer::Json(""), Answer::Json(kComplete)},
       1,
       2,
       0,
       "",
       kComplete},
      {"three incomplete polls",
       true,
       {Answer::Json(""), Answer::Json(kIncomplete), Answer::Text(200, "not json"), Answer::Json("{\"one\":1}")},
       1,
       4,
       3,
       "",
       "{\"one\":1}"},
      {"a failed poll then a complete one",
       false,
       {Answer::Json(kIncomplete), Answer::Json("", 502), Answer::Json(kComplete)},
       1,
       3,
       1,
       "",
       kComplete},
      {"last poll fails",
       false,
       {Answer::Json(kIncomplete), Answer::Json(kIncomplete), Answer::Json(kIncomplete), Answer::Json("{}", 500)},
       0,
       4,
       3,
       "",
       "{}"},
      {"an error body with two members ends polling",
       false,
       {Answer::Json(kIncomplete), Answer::Json("{\"type\":\"Error\",\"message\":\"m\"}", 500)},
       0,
       2,
       0,
       "",
       "{\"type\":\"Error\",\"message\":\"m\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the requests and script of the row before, so the counts below start at zero.
    server.Clear();
    Answers(c.answers);
    errors.Clear();
    WaitRecorder waits;
    // This overload takes a ready query and extends it in place, which the last check of the loop
    // relies on.
    KorUnicodeString query("&Domain=D"), answer("previous");
    Utilities::CallError error = Utilities::MissingKPIIndexUrl;
    const KorHRESULT rc = c.metricsOver ? u->CallGetOskaMetricsOverProcessor(query, answer, error)
                                        : u->CallGetOskaMissingProcessor(query, answer, error);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(error, Utilities::NoCallError);
    EXPECT_EQ(server.RequestsTo(kIndex).size(), c.requests);
    EXPECT_EQ(waits.Waits().size(), c.waits);
    EXPECT_EQ(S(answer), c.answer);
    if (c.raised.empty()) {
      EXPECT_EQ(errors.Count(), 0);
    } else {
      // Has to be an ASSERT, because the next line reads the first message.
      ASSERT_EQ(errors.Count(), 1);
      EXPECT_EQ(errors.Messages()[0], Nls(c.raised.c_str()));
    }
    // The caller's query keeps the processor fields.
    EXPECT_EQ(S(query), std::string("&Domain=D&processorName=") +
                            (c.metricsOver ? "GetOskaMetricsOver" : "GetOskaMissing") + "&type=RecurrentCall");
  }
}

// The URL is checked before anything else: the query gains no processor fields, the answer is not
// cleared, and no message is raised. The caller learns the reason only from the error argument.
TEST_F(ProcessorTest, MissingIndexUrlSendsAndRaisesNothing) {
  KorPlatformTesting::ClearSession();
  // A new object is needed, since the fixture's own already found its URL during set-up.
  auto bare = Make<Utilities>();
  for (bool metricsOver : {false, true}) {
    SCOPED_TRACE(metricsOver);
    KorUnicodeString query("&Domain=D"), answer("untouched");
    Utilities::CallError error = Utilities::NoCallError;
    const KorHRESULT rc = metricsOver ? bare->CallGetOskaMetricsOverProcessor(query, answer, error)
                                      : bare->CallGetOskaMissingProcessor(query, answer, error);
    EXPECT_EQ(rc, KOR_E_FAIL);
    EXPECT_EQ(error, Utilities::MissingKPIIndexUrl);
    EXPECT_EQ(S(query), "&Domain=D");
    EXPECT_EQ(S(answer), "untouched");
  }
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_EQ(errors.Count(), 0);
}

// The fields are appended to whatever the query holds. For "serverTavrel" the "/quenda" is taken
// off the session's URL and ":443" is added when an https host names no port.
TEST_F(ProcessorTest, AddUserInfoWithAndWithoutQuenda) {
  KorUnicodeString q("x=1");
  EXPECT_EQ(u->AddUserInfo(q), 0);
  EXPECT_EQ(S(q), "x=1" + UserInfo());

  // The bracketed rows show that colons inside an IPv6 address are not taken for a port: [fd00::1]
  // gets ":443" while [fd00::1]:8443 keeps its own.
  struct Case {
    const char* tavrel;
    const char* server;  // "serverTavrel"
  } cases[] = {
      {"https://plm.example/quenda", "https://plm.example:443"},
      // A port of its own is kept, and none is added.
      {"http://plm.example:54025/quenda", "http://plm.example:54025"},
      {"https://[fd00::1]/quenda", "https://[fd00::1]:443"},
      {"https://[fd00::1]:8443/quenda", "https://[fd00::1]:8443"},
      // Without "/quenda" there is nothing to replace.
      {"https://plm.example:8443/root", "https://plm.example:8443/root"},
      {"https://plm.example/root", "https://plm.example/root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tavrel);
    boost::json::object session = Session("OnPremise");
    session["tenant"].as_object()["tavrelUrl"] = c.tavrel;
    UseSession(session);
    // Made after UseSession in each row, so that it works from that row's URL.
    auto other = Make<Utilities>();
    KorUnicodeString q2;
    other->AddUserInfo(q2);
    const std::string text = S(q2);
    const std::size_t from = text.find("&serverTavrel=");
    ASSERT_NE(from, std::string::npos) << text;
    const std::size_t to = text.find("&ticketTavrel=", from);
    KorUnicodeString expected;
    // The expected value goes through the library's own encoder, so the table can stay in plain
    // text.
    KorDQSustainabilityToolbox::EncodeURI(U(c.server), expected);
    // 14 is the length of "&serverTavrel=".
    EXPECT_EQ(text.substr(from + 14, to - from - 14), S(expected));
  }
}

// The trace must show the whole exchange but never the ticket, so the absence check covers each
// line recorded, not just the three looked for.
TEST_F(ProcessorTest, TraceShowsBodiesWithTheTicketMasked) {
  TraceOn trace;
  Answers({Answer::Json(kIncomplete), Answer::Json(kComplete)});
  WaitRecorder waits;
  KorUnicodeString answer;
  Utilities::CallError error;
  u->CallGetOskaMissingProcessor(U("D"), U("I"), U("M"), answer, error);
  const auto lines = KorPlatformTesting::TraceLines();
  // These record that a line of each kind was seen; neither their order nor their number is
  // checked.
  bool sawFirst = false, sawAnother = false, sawResult = false;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(kStartupTicket), std::string::npos) << l;
    if (l.rfind("[D] CallGetOskaMissingProcessor first call \n &Domain=D", 0) == 0) {
      sawFirst = true;
      // The neighbouring field is part of the match, which shows that the mask ends where the
      // ticket does.
      EXPECT_NE(l.find("&ticketTavrel=********&shouldCache=true"), std::string::npos) << l;
    }
    if (l.rfind("[D] CallGetOskaMissingProcessor another call \n ", 0) == 0) sawAnother = true;
    // Compared as a whole line, so the result must be traced unaltered.
    if (l == "[D] CallGetOskaMissingProcessor result \n " + kComplete) sawResult = true;
  }
  EXPECT_TRUE(sawFirst);
  EXPECT_TRUE(sawAnother);
  EXPECT_TRUE(sawResult);
}

}  // namespace
