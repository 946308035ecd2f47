// The simulator's routes in process: what each answers and whom it refuses, the checks of the
// processor calls and of the recurrent-call protocol, and the fault switches (drop, delay, stop).
//
// The request bodies here are only shapes for the refusals: the end-to-end tests (e2e_*_test.cpp)
// are the check that the simulator accepts what the library really sends, and the polling itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "Fixtures.h"
#include "Processors.h"
#include "Session.h"
#include "Simulator.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;
using namespace std::chrono_literals;

// Runs the simulator inside the test process and talks to it over real HTTP on the loopback
// address. GoogleTest builds a new fixture object for each test, so no tickets, request ids or
// faults carry over. A test has to call Start before it touches sim_ or client_, because both are
// null until then.
class SimTest : public ::testing::Test {
 protected:
  // The simulator has to be started before the client is built, since the client takes its port
  // from it. Tickets are drawn at random for each start, so tests read them through GetTickets()
  // and can't hard-code them. Both timeouts are in seconds; a test that sets a delay longer than
  // the 10-second read timeout can't expect an answer.
  void Start(const Options& options = Options()) {
    sim_ = std::make_unique<Simulator>(options, Fixtures::Load(kDataDir), Tickets::Random());
    sim_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", sim_->Port());
    client_->set_connection_timeout(5);
    client_->set_read_timeout(10);
  }
  // The client is released before the server it talks to is stopped. sim_ is still null if Start
  // never got as far as creating it, hence the check. A test may already have stopped the
  // simulator itself, so Stop has to tolerate a second call.
  void TearDown() override {
    client_.reset();
    if (sim_) sim_->Stop();
  }

  // Builds the one header that the protected routes ask for. Called without an argument it gives
  // the accepted context; the refusal cases pass another value.
  static httplib::Headers Context(const std::string& value = kSecurityContext) { return {{"SecurityContext", value}}; }

  // The body goes out exactly as given, with no form encoding added here, so callers must supply
  // it ready for the wire. Leaving out the headers sends the accepted context; passing {} sends no
  // context at all, which is how the 401 cases are made.
  httplib::Result PostForm(const std::string& path, const std::string& body,
                           const httplib::Headers& headers = Context()) {
    return client_->Post(path.c_str(), headers, body, "application/x-www-form-urlencoded; charset=UTF-8");
  }

  // The body the utilities object posts for a metrics-over or missing-data call.
  std::string UtilitiesBody(const std::string& processor, const std::string& requestId, int iteration,
                            const std::string& ticket, const std::string& ids = "P-1,P-2",
                            const std::string& metrics = "GWP,EnergyUse") const {
    // The two query shapes differ in more than their fields: the metrics-over one starts directly
    // with Domain, the other with an ampersand. ids and metrics are comma-separated lists placed
    // in the text unescaped.
    std::string query;
    if (processor == "GetOskaMetricsOver") {
      query = "Domain=Product&Physicalids=" + ids + "&Metrics=" + metrics + "&RequestID=" + requestId +
              "&compare=GT&compareto=10&tolerance=0.5";
    } else {
      query = "&Domain=Product&Physicalids=" + ids + "&Metrics=" + metrics + "&RequestID=" + requestId;
    }
    const std::string tavrel = sim_->BaseUrl() + "/quenda";
    query += "&userID=jdoe&urlTavrel=" + tavrel + "&serverTavrel=" + sim_->BaseUrl() + ":443&ticketTavrel=" + ticket +
             "&shouldCache=true&processorName=" + processor + "&type=RecurrentCall";
    // The iteration and cache fields close the body. With iteration 1 it ends in
    // "&iteration=1&cache=-1", and the check for a bad iteration relies on finding that text.
    return query + "&iteration=" + std::to_string(iteration) + "&cache=-1";
  }

  // The body the recurrent-call client posts: default payload fields, the caller's own fields,
  // then the protocol fields.
  std::string ClientBody(const std::string& processor, const std::string& requestId, int iteration,
                         const std::string& ticket, const std::string& own) const {
    // own is pasted between the userID value and "&processorName=", so it must be empty or begin
    // with an ampersand: "&a=1" gives "&userID=jdoe&a=1&processorName=...". Unlike UtilitiesBody,
    // this body spells the field requestID with a small r and percent-encodes urlTavrel.
    return "10X-Forwarded-Host=127.0.0.1:" + std::to_string(sim_->Port()) + "&serverTavrel=" + sim_->BaseUrl() +
           "&urlTavrel=http%3A%2F%2F127.0.0.1%2Fquenda&ticketTavrel=" + ticket + "&userID=jdoe" + own +
           "&processorName=" + processor + "&type=RecurrentCall&requestID=" + requestId +
           "&iteration=" + std::to_string(iteration) + "&cache=-1";
  }

  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<httplib::Client> client_;
};

// Checks the shape shared by the refusals: the expected status, and a JSON object whose "error"
// member is an object with type "Error" and a message that isn't empty. The wording of the message
// is left open, so it can change without breaking tests.
void ExpectJsonError(const httplib::Result& r, int status) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
  // checks still run. It is needed here because the result can't be dereferenced when the
  // transport failed.
  ASSERT_TRUE(r) << "transport error " << static_cast<int>(r.error());
  EXPECT_EQ(r->status, status) << r->body;
  // Kept in a named value because the error pointer below points into it and must not outlive it.
  const json::value body = Parse(r->body);
  ASSERT_TRUE(body.is_object());
  const json::value* error = body.as_object().if_contains("error");
  ASSERT_TRUE(error && error->is_object()) << r->body;
  EXPECT_EQ(error->at("type"), "Error");
  EXPECT_FALSE(error->at("message").as_string().empty());
}

// ---------------------------------------------------------------------------------------------
// Routes

TEST_F(SimTest, ContextProtectedRoutesAnswerAndRefuseStrangers) {
  Start();
  struct Case {
    std::string path;
  };
  const Case cases[] = {
      {"/platform/api/v1/platform/instance?id=acme"},
      {"/ZandorController/Core/"
       "KPICoreWebService?cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=r1"},
      {"/quenda/resources/Ardentis/security/getAuthorizedContext"},
      {"/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto ok = client_->Get(c.path.c_str(), Context());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    EXPECT_TRUE(Parse(ok->body).is_object());
    // Each route is tried without a context and then with a well-formed but wrong one, so merely
    // checking that the header is present would not pass.
    ExpectJsonError(client_->Get(c.path.c_str()), 401);
    ExpectJsonError(client_->Get(c.path.c_str(), Context("ctx::KPIEngineer.CompanyB.CommonSpace")), 401);
  }
}

TEST_F(SimTest, PlatformInstanceNamesTheAnalyticsService) {
  Start({.layout = Layout::Cloud});
  const auto r = client_->Get("/platform/api/v1/platform/instance?id=acme", Context());
  ASSERT_TRUE(r);
  EXPECT_EQ(Parse(r->body), Parse(R"({"ACME":{"Ardentis":{"url":")" + sim_->BaseUrl() + R"(/Ardentis"}}})"));
  // An id that is given but unknown is a 404, while a missing id is a 400.
  ExpectJsonError(client_->Get("/platform/api/v1/platform/instance?id=globex", Context()), 404);
  ExpectJsonError(client_->Get("/platform/api/v1/platform/instance", Context()), 400);
}

TEST_F(SimTest, AdminPreferencesPointAtTheController) {
  Start();
  const auto r = client_->Get("/quenda/webapps/KPIs/assets/AdminPreferences.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, Fixtures::Load(kDataDir).AdminPreferences(sim_->BaseUrl()));
  // The expected text above comes from the same Fixtures code that the simulator is given, so a
  // mistake there could show up on both sides. This looks for the quoted controller address
  // independently.
  EXPECT_NE(r->body.find("\"" + sim_->BaseUrl() + "/ZandorController\""), std::string::npos);
}

TEST_F(SimTest, BestServerAnswerEscapesSlashes) {
  Start();
  const auto r = client_->Get(
      "/ZandorController/Core/KPICoreWebService?cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=x",
      Context());
  ASSERT_TRUE(r);
  // Compared as raw text, because parsing would hide the escapes: "\/" and "/" are the same string
  // in JSON. The next check parses the answer and confirms that it still reads as the plain base
  // address.
  EXPECT_EQ(r->body, R"({"serverName":"http:\/\/127.0.0.1:)" + std::to_string(sim_->Port()) + R"("})");
  EXPECT_EQ(Parse(r->body).at("serverName"), json::value(sim_->BaseUrl()));

  // Each query breaks one thing in the accepted request: an empty requestID, another processor
  // name, then the wrong call type.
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
  for (const char* path :
       {"/keyhall/login?service=quenda&action=get_auth_params", "/keyhall/login?action=get_auth_params"}) {
    SCOPED_TRACE(path);
    const auto r = client_->Get(path, {{"Content-Type", "application/json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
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
  // The parsed document needs a name of its own: the loop walks a reference into it, and a
  // temporary could be destroyed before the first pass.
  const json::value names = Parse(ReadText(kDataDir / "metric-nls.json"));
  for (const auto& member : names.as_object()) {
    globalWarming += member.value() == "Global warming" ? 1 : 0;
  }
  // At least two metrics must share the text "Global warming"; with just one, the look-up from
  // text to name would never be ambiguous.
  EXPECT_GE(globalWarming, 2);
}

TEST_F(SimTest, CockpitsAndFormulasComeFromTheData) {
  Start();
  const auto cockpits = client_->Get("/quenda/resources/Ardentis/security/getAuthorizedContext", Context());
  ASSERT_TRUE(cockpits);
  // The cockpits are compared byte for byte with the file, whereas the formulas below are compared
  // as parsed JSON, so their layout may differ from the file's.
  EXPECT_EQ(cockpits->body, ReadText(kDataDir / "cockpits.json"));

  const std::string formulas = "/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO";
  const auto all = client_->Get(formulas.c_str(), Context());
  ASSERT_TRUE(all);
  EXPECT_EQ(Parse(all->body), Parse(ReadText(kDataDir / "formulas.json")));

  const auto some = client_->Get((formulas + "?name=CARBON").c_str(), Context());
  ASSERT_TRUE(some);
  std::set<std::string> names;
  const json::value filtered = Parse(some->body);
  for (const auto& f : filtered.at("formulas").as_array()) names.insert(std::string(f.at("name").as_string()));
  // The filter ignores case and matches part of a name: "CARBON" finds both CarbonIntensity and
  // CarbonBudget. Collecting the names in a set makes their order irrelevant.
  EXPECT_EQ(names, (std::set<std::string>{"CarbonIntensity", "CarbonBudget"}));

  const auto none = client_->Get((formulas + "?name=nothing-like-this").c_str(), Context());
  ASSERT_TRUE(none);
  // A filter that matches nothing still gives an object with an empty "formulas" array, not an
  // error.
  EXPECT_TRUE(Parse(none->body).at("formulas").as_array().empty());
}

TEST_F(SimTest, UnknownRoutesGetAJsonNotFound) {
  Start();
  ExpectJsonError(client_->Get("/quenda/webapps/KPIs/assets/Other.json"), 404);
  ExpectJsonError(client_->Get("/morvakpi/Index"), 404);  // POST only
}

// ---------------------------------------------------------------------------------------------
// Checks of the processor calls and of the recurrent-call protocol

TEST_F(SimTest, UtilitiesCallsAreCheckedLikeTheRealService) {
  Start();
  const std::string tk = sim_->GetTickets().startup;
  // The accepted request that the cases below are derived from, each by one change, so a refusal
  // can be traced to that change. They share the request id "chk" unless the change is to the id
  // itself.
  const std::string good = UtilitiesBody("GetOskaMetricsOver", "chk", 1, tk);
  struct Case {
    std::string label;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // Replaces the first match only. If the text isn't found, find returns npos and replace throws
  // std::out_of_range, so a case whose pattern no longer fits the body fails instead of silently
  // sending the good request.
  auto replace = [&](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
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
      {"unknown processor", replace(good, "processorName=GetOskaMetricsOver", "processorName=GetOther"), Context(),
       400},
      {"not recurrent", replace(good, "type=RecurrentCall", "type=NonRecurrentCall"), Context(), 400},
      {"empty request id", replace(good, "RequestID=chk", "RequestID="), Context(), 400},
      {"bad iteration", replace(good, "iteration=1", "iteration=one"), Context(), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectJsonError(PostForm("/morvakpi/Index", c.body, c.headers), c.status);
  }
  // The body and context are the good ones; only the content type differs, and it is refused with
  // 415.
  ExpectJsonError(client_->Post("/morvakpi/Index", Context(), good, "text/plain"), 415);
  // None of the refused requests started the computation: the first accepted one is queued.
  const auto first = PostForm("/morvakpi/Index", good);
  ASSERT_TRUE(first);
  EXPECT_EQ(Parse(first->body).at("status"), "queued");
}

TEST_F(SimTest, ClientProtocolChecksCredentialsAndProtocolFields) {
  Start();
  const Tickets& t = sim_->GetTickets();
  const std::string path = "/ZandorController/Core/KPIClientWebService";
  // The {} overrides the default headers, so the valid platform ticket arrives without a context
  // and is refused. The next line is the reverse: a good context with a forged ticket.
  ExpectJsonError(PostForm(path, ClientBody("P", "x", 1, t.platform, ""), {}), 401);
  ExpectJsonError(PostForm(path, ClientBody("P", "x", 1, "forged", "")), 401);
  ExpectJsonError(PostForm(path, ClientBody("", "x", 1, t.platform, "")), 400);
  ExpectJsonError(PostForm(path, ClientBody("P", "", 1, t.platform, "")), 400);
  // Iterations count from 1: 0 is refused here, and the same body with 1 is accepted below.
  ExpectJsonError(PostForm(path, ClientBody("P", "x", 0, t.platform, "")), 400);
  // The header line the connector sends has no blank after the colon; both spellings count.
  const auto ok = PostForm(path, ClientBody("P", "x", 1, t.platform, ""), {{"SecurityContext", kSecurityContext}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// ---------------------------------------------------------------------------------------------
// Faults

// Sends one raw request and returns everything the server sent before closing.
std::optional<std::string> RawExchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // No value means the exchange could not be set up or sent; an empty string means it was sent but
  // nothing came back. The drop test depends on that difference.
  if (fd < 0) return std::nullopt;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error return,
  // where SIGPIPE would otherwise end the whole test process. A partial send also counts as a
  // failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string received;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // closed, reset or timed out
    received.append(buffer, static_cast<size_t>(n));
    // Unless the request asked for the connection to be closed, the server may keep it open after
    // answering. Stopping at the blank line that ends the headers avoids sitting out the 5-second
    // receive timeout.
    if (received.find("\r\n\r\n") != std::string::npos && request.find("Connection: close") == std::string::npos) break;
  }
  ::close(fd);
  return received;
}

TEST_F(SimTest, DropClosesTheConnectionWithoutAnyAnswer) {
  Start({.dropPrefix = "/morvakpi"});
  // Dropped before anything is read of it: any body will do.
  const auto dropped = PostForm("/morvakpi/Index", "a=1");
  EXPECT_FALSE(dropped);
  EXPECT_NE(dropped.error(), httplib::Error::Success);

  // The raw socket shows what the HTTP client can't: whether any bytes arrived before the close.
  // The client reports only that it got no usable answer.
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
  const auto begin = std::chrono::steady_clock::now();
  const auto r = client_->Get("/keyhall/login?action=get_auth_params");
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Only the lower limit is checked, since a busy machine can make the answer arrive much later
  // than 150 ms.
  EXPECT_GE(elapsed, 150ms);
}

TEST_F(SimTest, StopEndsTheDelaysUnderWay) {
  Start({.delayMs = 60000});
  // The request needs its own thread because it blocks while Stop is called from here. Its result
  // is ignored; it may well end in an error.
  std::thread request([this] { client_->Get("/keyhall/login?action=get_auth_params"); });
  std::this_thread::sleep_for(200ms);  // the request is inside its delay
  const auto begin = std::chrono::steady_clock::now();
  sim_->Stop();
  const auto stopped = std::chrono::steady_clock::now() - begin;
  // The join must come before the test ends: TearDown destroys the client this thread is using,
  // and destroying a thread that is still joinable terminates the process.
  request.join();
  // Five seconds is generous for a prompt stop yet far below the 60-second delay, so a slow
  // machine passes and a stop that waits for the delay fails.
  EXPECT_LT(stopped, 5s) << "the stop waited out the delay";
}

}  // namespace
