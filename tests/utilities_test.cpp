// The utilities object: its discovery at construction, its settings and the generic call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorGetNlsString.h"
#include "UtilitiesFixture.h"

namespace {

using Utilities = KorDQSustainabilityWebServicesUtilities;

// Expectations compare std::string rather than KorUnicodeString, so a failed one prints both texts
// readably.
std::string S(const KorUnicodeString& s) { return s.Utf8(); }
KorUnicodeString U(const std::string& s) { return KorUnicodeString(s.c_str()); }

TEST_F(UtilitiesTest, CloudTenantFindsItsServicesThroughTheInstanceLookup) {
  ServeCloud();
  UseSession(Session("Acme"));
  // Discovery runs inside the constructor, so the scripted answers and the session must be in
  // place before Make. The getters below then show what that one run found.
  auto u = Make<Utilities>();
  EXPECT_TRUE(u->IsCloudTenant());
  // The session says "Acme", the identifier is lower-cased to "acme" for the query, and the
  // answers in InstanceLookupAnswersThatAreNotUsable key the tenant as "ACME". All three spellings
  // belong to the same tenant.
  EXPECT_EQ(S(u->TenantIdentifier()), "acme");
  EXPECT_EQ(S(u->ResourceServerURL()), server.Url() + "/Ardentis");
  EXPECT_EQ(S(u->KPIIndexURL()), server.Url() + "/ZandorController/Core/KPIClientWebService");

  // Once for the server URL, once for the controller; lower-case id, security context line.
  const auto lookups = server.RequestsTo("/platform/api/v1/platform/instance");
  // ASSERT rather than EXPECT: with another count, the loop below would check the wrong set of
  // requests or pass without checking one.
  ASSERT_EQ(lookups.size(), 2u);
  for (const RecordedRequest& r : lookups) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.query, "id=acme");
    EXPECT_EQ(r.Header("SecurityContext"), "ctx::KPIEngineer.CompanyA.CommonSpace");
  }
  // No best-server request for a cloud tenant; the dictionary is read below the analytics URL.
  EXPECT_TRUE(server.RequestsTo("/zc/Core/KPICoreWebService").empty());
  // The path hangs below "/Ardentis", the resource URL found by the first lookup, so the
  // dictionary can only be read once that lookup has answered.
  EXPECT_EQ(server.RequestsTo("/Ardentis/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json").size(), 1u);
}

TEST_F(UtilitiesTest, OnPremiseTenantAsksTheControllerForTheBestServer) {
  ServeOnPremise();
  KorPlatformTesting::RecordingErrorManager errors;
  // On-premise is recognised whatever the letter case, and an empty tenant id counts as on-premise
  // too.
  for (const char* id : {"OnPremise", "ONPREMISE", ""}) {
    SCOPED_TRACE(id);
    // Requests recorded for the previous id must go, or the counts of one below would grow with
    // each turn. The answers are then scripted again before the next object is made.
    server.Clear();
    ServeOnPremise();
    UseSession(Session(id));
    auto u = Make<Utilities>();
    EXPECT_FALSE(u->IsCloudTenant());
    // Here the resource URL is the session's own server URL, the same value GetServerURL gives in
    // SettingsFromTheSession. No lookup takes part, as the empty request list below confirms.
    EXPECT_EQ(S(u->ResourceServerURL()), server.Url() + "/quenda");
    // The raw text of "serverName" is kept, escapes and all.
    EXPECT_EQ(S(u->KPIIndexURL()), EscapedUrl() + "/morvakpi/Index");
    EXPECT_TRUE(server.RequestsTo("/platform/api/v1/platform/instance").empty());
    EXPECT_EQ(server.RequestsTo("/quenda/webapps/KPIs/assets/AdminPreferences.json").size(), 1u);
    const auto best = server.RequestsTo("/zc/Core/KPICoreWebService");
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].method, "GET");
    EXPECT_EQ(best[0].Header("SecurityContext"), "ctx::KPIEngineer.CompanyA.CommonSpace");
    const std::string prefix = "cache=-1&processorName=GetBestZandor&type=NonRecurrentCall&requestID=";
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    // The identifier after the prefix differs from request to request, so the next line asks only
    // that it is not empty.
    ASSERT_EQ(best[0].query.rfind(prefix, 0), 0u) << best[0].query;
    EXPECT_GT(best[0].query.size(), prefix.size());
  }
  EXPECT_EQ(errors.Count(), 0);
}

TEST_F(UtilitiesTest, EachIndexDiscoverySendsAFreshRequestIdentifier) {
  ServeOnPremise();
  UseSession(Session("OnPremise"));
  auto u = Make<Utilities>();
  KorUnicodeString a, b;
  // Both calls repeat the whole discovery instead of returning the URL the constructor stored,
  // which is why each adds a request of its own to the controller.
  EXPECT_EQ(u->RetrieveKorKPIIndexUrl(a), 1);  // the code of the exchange
  EXPECT_EQ(u->RetrieveKorKPIIndexUrl(b), 1);
  EXPECT_EQ(a, b);
  std::set<std::string> ids;
  for (const RecordedRequest& r : server.RequestsTo("/zc/Core/KPICoreWebService")) ids.insert(r.Param("requestID"));
  // A set drops duplicates, so a size of 3 proves that the three requests carried three different
  // identifiers; one that was reused would leave 2.
  EXPECT_EQ(ids.size(), 3u);  // the constructor's and the two calls'
}

// The count climbs by one per step: 1 after the constructor, 2 after RetrieveZandorControllerURL,
// 3 after RetrieveKorKPIIndexUrl, which has to find the controller first and so meets the same
// missing URL.
TEST_F(UtilitiesTest, NoBaseUrlRaisesOncePerControllerDiscovery) {
  KorPlatformTesting::RecordingErrorManager errors;
  UseSession(Session("OnPremise", /*withUrl=*/false));
  auto u = Make<Utilities>();
  // Messages()[0] is read next, so the test must stop here if no message was raised.
  ASSERT_EQ(errors.Count(), 1);
  EXPECT_EQ(errors.Messages()[0], S(KorGetNlsString("SKorDQSustainabilityNLS", "CannotRetrieveZandoreController")));
  // The comparison above would also hold if the catalogue lookup fell back to the same key text on
  // both sides. Looking for the catalogue name followed by a dot rules that out.
  EXPECT_EQ(errors.Messages()[0].find("SKorDQSustainabilityNLS."), std::string::npos) << "catalogue text expected";
  EXPECT_TRUE(u->KPIIndexURL().IsEmpty());
  KorUnicodeString url("kept");
  // The argument is written only on success: "kept" must survive both failing calls, and the same
  // variable is reused for the second to show it.
  EXPECT_EQ(u->RetrieveZandorControllerURL(url), KOR_E_FAIL);
  EXPECT_EQ(S(url), "kept");
  EXPECT_EQ(errors.Count(), 2);
  EXPECT_EQ(u->RetrieveKorKPIIndexUrl(url), KOR_E_FAIL);
  EXPECT_EQ(S(url), "kept");
  EXPECT_EQ(errors.Count(), 3);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UtilitiesTest, WithoutTenantDataNothingIsSentOrRaised) {
  KorPlatformTesting::RecordingErrorManager errors;
  // The session has to be cleared before Make, because the constructor reads it. Having no session
  // is a quiet state, unlike a session without a base URL, which raises an error in the test
  // above.
  KorPlatformTesting::ClearSession();
  KorPlatformTesting::ClearSentRequests();
  auto u = Make<Utilities>();
  EXPECT_FALSE(u->IsCloudTenant());
  EXPECT_TRUE(u->KPIIndexURL().IsEmpty());
  EXPECT_TRUE(u->ResourceServerURL().IsEmpty());
  EXPECT_TRUE(u->ErrorDictionary().IsEmpty());
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_EQ(errors.Count(), 0);
}

// Each answer breaks one step of the walk from the tenant entry over "Ardentis" to "url".
// Whichever step breaks, the result is the same: KOR_E_FAIL and an argument left alone.
TEST_F(UtilitiesTest, InstanceLookupAnswersThatAreNotUsable) {
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"empty answer", Answer::Json("")},
      {"not JSON", Answer::Text(200, "<html>maintenance</html>")},
      {"JSON but not an object", Answer::Json("[1,2]")},
      {"tenant entry missing", Answer::Json("{\"OTHER\":{}}")},
      {"tenant entry not an object", Answer::Json("{\"ACME\":\"x\"}")},
      {"no Ardentis entry", Answer::Json("{\"ACME\":{\"Other\":{}}}")},
      {"Ardentis not an object", Answer::Json("{\"ACME\":{\"Ardentis\":[]}}")},
      {"no url", Answer::Json("{\"ACME\":{\"Ardentis\":{\"uri\":\"x\"}}}")},
      {"server error with an error body", Answer::Json("{\"error\":{\"type\":\"Error\"}}", 500)},
  };
  UseSession(Session("Acme"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Script("/platform/api/v1/platform/instance", {c.answer});
    auto u = Make<Utilities>();
    // Whether a tenant is a cloud one follows from the session's tenant id, so it stays true
    // although the lookup gave nothing.
    EXPECT_TRUE(u->IsCloudTenant());
    EXPECT_TRUE(u->ResourceServerURL().IsEmpty());
    KorUnicodeString url("untouched");
    EXPECT_EQ(u->GetArdentisURL(url), KOR_E_FAIL);
    EXPECT_EQ(S(url), "untouched");
  }
}

// The return code tells only whether the file could be read. A 404 gives a negative code, while a
// file that was read but holds no usable entry gives a non-negative one with the argument
// unchanged, so a caller must look at the URL as well as the code.
TEST_F(UtilitiesTest, ControllerPreferenceFailuresKeepTheArgument) {
  UseSession(Session("OnPremise"));
  const std::string prefs = "/quenda/webapps/KPIs/assets/AdminPreferences.json";
  struct Case {
    const char* what;
    Answer answer;
    bool negative;
  } cases[] = {
      {"file missing", Answer::Json("{}", 404), true},
      {"file empty", Answer::Json(""), false},
      {"not JSON", Answer::Json("{\"preferences\":["), false},
      {"preferences is an object", Answer::Json("{\"preferences\":{\"name\":\"ZandorControllerURL\",\"value\":\"x\"}}"),
       false},
      {"name differs in case", Answer::Json("{\"preferences\":[{\"name\":\"zandorControllerURL\",\"value\":\"x\"}]}"),
       false},
      {"value not a string", Answer::Json("{\"preferences\":[{\"name\":\"ZandorControllerURL\",\"value\":7}]}"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Clear();
    server.Script(prefs, {c.answer});
    auto u = Make<Utilities>();
    EXPECT_TRUE(u->KPIIndexURL().IsEmpty());
    KorUnicodeString url("kept");
    const KorHRESULT rc = u->RetrieveZandorControllerURL(url);
    // Only the sign is compared; the streamed code shows the actual value when the expectation
    // fails.
    EXPECT_EQ(rc < 0, c.negative) << rc;
    EXPECT_EQ(S(url), "kept");
    EXPECT_TRUE(server.RequestsTo("/zc/Core/KPICoreWebService").empty()) << "nothing to ask without a controller";
  }
}

// The list is searched in order and unusable entries are passed over: 7 is no object, the first
// named entry has the number 1 as its value, the third gives the "/zc" URL and ends the search, so
// "second" is not reached.
TEST_F(UtilitiesTest, FirstStringPreferenceWinsAndBestServerAnswersWithoutAName) {
  UseSession(Session("OnPremise"));
  server.Script("/quenda/webapps/KPIs/assets/AdminPreferences.json",
                {Answer::Json("{\"preferences\":[7,{\"name\":\"ZandorControllerURL\",\"value\":1},"
                              "{\"name\":\"ZandorControllerURL\",\"value\":\"" +
                              server.Url() + "/zc\"},{\"name\":\"ZandorControllerURL\",\"value\":\"second\"}]}")});
  struct Case {
    const char* what;
    Answer answer;
    // The code reports the exchange, not the find: a 200 without a usable name gives 1, and a 503
    // whose body does hold a name gives 0 and still sets the URL.
    KorHRESULT code;
  } cases[] = {
      {"no serverName", Answer::Json("{\"server\":\"x\"}"), 1},
      {"serverName not a string", Answer::Json("{\"serverName\":5}"), 1},
      {"not JSON", Answer::Text(200, "busy"), 1},
      {"empty answer", Answer::Text(200, ""), 1},
      {"error status with a name still counts", Answer::Json("{\"serverName\":\"http://h\"}", 503), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The single scripted answer is given again for repeated requests: the constructor's discovery
    // takes it first, and the explicit call below gets the same one.
    server.Script("/zc/Core/KPICoreWebService", {c.answer});
    auto u = Make<Utilities>();
    KorUnicodeString controller;
    EXPECT_EQ(u->RetrieveZandorControllerURL(controller), 0);
    EXPECT_EQ(S(controller), server.Url() + "/zc");
    KorUnicodeString url("kept");
    EXPECT_EQ(u->RetrieveKorKPIIndexUrl(url), c.code);
    // Code 0 can stand for "a name was found" only because the 503 case is the one case in this
    // table with a string "serverName". A new case with a name and a good status would need a
    // field of its own.
    EXPECT_EQ(S(url), c.code == 0 ? "http://h/morvakpi/Index" : "kept");
  }
}

TEST_F(UtilitiesTest, SettingsFromTheSession) {
  UseSession(Session("OnPremise"));
  auto u = Make<Utilities>();
  // The old texts make an argument that was not written show up, notably in the second half, where
  // empty results are expected.
  KorUnicodeString line("old"), url("old"), tenant("old");
  EXPECT_EQ(u->GetSecurityContext(line), 1);
  EXPECT_EQ(S(line), kContextLine);
  EXPECT_EQ(u->GetServerURL(url), 1);
  EXPECT_EQ(S(url), server.Url() + "/quenda");
  EXPECT_EQ(u->GetTenant(tenant), 1);
  EXPECT_EQ(S(tenant), "OnPremise");

  // The same object now meets a session without security data, tenant or URL. The getters follow
  // it, so they read the session at each call and not once at construction.
  boost::json::object bare = Session("OnPremise", false);
  bare.erase("security");
  bare["args"].as_object().erase("tenant");
  UseSession(bare);
  EXPECT_EQ(u->GetSecurityContext(line), 1);
  // Missing parts become empty text and the separators stay: three empty parts joined by two dots
  // give "..". The getters still return 1, so success does not promise a value.
  EXPECT_EQ(S(line), "SecurityContext: ..");
  EXPECT_EQ(u->GetServerURL(url), 1);
  EXPECT_EQ(S(url), "");
  EXPECT_EQ(u->GetTenant(tenant), 1);
  EXPECT_EQ(S(tenant), "");
}

// Discovery keeps nothing: a controller changed on the server after the object was made is
// found by the next call, which reads the preferences again.
TEST_F(UtilitiesTest, EachControllerDiscoveryReadsThePreferencesAgain) {
  const std::string prefs = "/quenda/webapps/KPIs/assets/AdminPreferences.json";
  // Replaces the scripted preferences file, so that the next read names another controller on the
  // same server.
  auto name = [&](const std::string& controller) {
    server.Script(prefs, {Answer::Json(R"({"preferences":[{"name":"ZandorControllerURL","value":")" + server.Url() +
                                       controller + R"("}]})")});
  };
  ServeOnPremise();
  UseSession(Session("OnPremise"));
  auto u = Make<Utilities>();
  ASSERT_EQ(server.RequestsTo(prefs).size(), 1u);

  name("/zc2");
  KorUnicodeString controller;
  EXPECT_EQ(u->RetrieveZandorControllerURL(controller), 0);
  EXPECT_EQ(S(controller), server.Url() + "/zc2");
  EXPECT_EQ(server.RequestsTo(prefs).size(), 2u);

  name("/zc3");
  server.Script("/zc3/Core/KPICoreWebService", {Answer::Json(R"({"serverName":"http:\/\/kpi3"})")});
  KorUnicodeString index;
  // This call finds its controller itself, through a preferences read of its own, which takes the
  // count from 2 to 3 and leads to "/zc3" without a new object.
  EXPECT_EQ(u->RetrieveKorKPIIndexUrl(index), 1);
  // The C++ literal stands for http:\/\/kpi3/morvakpi/Index: the JSON escapes of the server's text
  // stay as they came, and only the appended path has plain slashes.
  EXPECT_EQ(S(index), "http:\\/\\/kpi3/morvakpi/Index");
  EXPECT_EQ(server.RequestsTo(prefs).size(), 3u);
  EXPECT_EQ(server.RequestsTo("/zc3/Core/KPICoreWebService").size(), 1u);

  // A file that cannot be read leaves the argument as it was, and the next call finds it again.
  server.Script(prefs, {Answer::Text(404, "")});
  // The variable still holds "/zc2" from the earlier call, since the index retrieval wrote to
  // another one; a failed read must not clear it.
  EXPECT_LT(u->RetrieveZandorControllerURL(controller), 0);
  EXPECT_EQ(S(controller), server.Url() + "/zc2");
  name("/zc");
  EXPECT_EQ(u->RetrieveZandorControllerURL(controller), 0);
  EXPECT_EQ(S(controller), server.Url() + "/zc");
  // Five reads: the constructor, "/zc2", the index retrieval by way of "/zc3", the 404, and "/zc".
  // The failed read counts as well, because its request did reach the server.
  EXPECT_EQ(server.RequestsTo(prefs).size(), 5u);
}

// URLs that a server's answer names must be web addresses: a local file named there is never
// read, nor used as a base for later requests. The step fails as if the member were missing,
// and a trace line says why.
TEST_F(UtilitiesTest, UrlsFromServerAnswersMustBeWebAddresses) {
  // A local tree that holds an error dictionary where the library would look for one.
  const std::string dir = ::testing::TempDir() + "kordq-local-" + std::to_string(::getpid());
  // The tree mirrors the path the library appends to a resource URL, and the file in it is valid
  // JSON. If the library did follow the file URL, the dictionary would come out non-empty and the
  // test would notice.
  std::filesystem::create_directories(dir + "/webapps/KPICore/assets/nls");
  std::ofstream(dir + "/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json") << R"({"E1":"local secret"})";
  const std::string local = "file://" + dir;

  struct Case {
    const char* what;
    const char* tenant;
    // Held back as a function because it has to run after server.Clear() in the loop; scripting
    // while the table is built would be too early.
    std::function<void()> serve;
    // The exact trace line expected. It names the member that was refused, so a case cannot pass
    // because some other step failed.
    const char* why;
  } cases[] = {
      {"instance lookup names a local file", "Acme",
       [&] {
         server.Script("/platform/api/v1/platform/instance",
                       {Answer::Json(R"({"ACME":{"Ardentis":{"url":")" + local + R"("}}})")});
       },
       "[E] Ardentis link ignored: not an http or https URL"},
      {"instance lookup, scheme in capitals", "Acme",
       [&] {
         server.Script("/platform/api/v1/platform/instance",
                       {Answer::Json(R"({"ACME":{"Ardentis":{"url":"FILE:///etc/passwd?"}}})")});
       },
       "[E] Ardentis link ignored: not an http or https URL"},
      {"controller preference names a local file", "OnPremise",
       [&] {
         server.Script(
             "/quenda/webapps/KPIs/assets/AdminPreferences.json",
             {Answer::Json(R"({"preferences":[{"name":"ZandorControllerURL","value":")" + local + R"("}]})")});
       },
       "[E] ZandorControllerURL ignored: not an http or https URL"},
      {"best server names a local file", "OnPremise",
       [&] {
         ServeOnPremise();
         server.Script("/zc/Core/KPICoreWebService", {Answer::Json(R"({"serverName":"file:\/\/\/etc\/passwd?"})")});
       },
       "[E] serverName ignored: not an http or https URL"},
      {"best server names no scheme", "OnPremise",
       [&] {
         ServeOnPremise();
         server.Script("/zc/Core/KPICoreWebService", {Answer::Json(R"({"serverName":"\/etc\/passwd?"})")});
       },
       "[E] serverName ignored: not an http or https URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tracing must be on before Make, since the refusal is written during the constructor's
    // discovery.
    TraceOn trace;
    WaitRecorder waits;  // a regression must not sleep through real polling waits
    server.Clear();
    c.serve();
    UseSession(Session(c.tenant));
    auto u = Make<Utilities>();
    EXPECT_TRUE(u->KPIIndexURL().IsEmpty()) << S(u->KPIIndexURL());
    // The resource URL need not be empty here: an on-premise tenant still has the one from its
    // session. It just must not be a file URL.
    EXPECT_EQ(S(u->ResourceServerURL()).rfind("file:", 0), std::string::npos) << S(u->ResourceServerURL());
    EXPECT_TRUE(u->ErrorDictionary().IsEmpty()) << "a local file was read";
    bool said = false;
    for (const std::string& line : KorPlatformTesting::TraceLines()) said = said || line == c.why;
    EXPECT_TRUE(said);
    KorUnicodeString answer("untouched");
    // Starts at a value other than the expected one, so the check below proves that the call set
    // it.
    Utilities::CallError error = Utilities::NoCallError;
    // With no index URL stored at construction, a later call fails with a reason of its own
    // instead of sending a request to an empty address.
    EXPECT_EQ(u->CallGetOskaMissingProcessor(U("D"), U("I"), U("M"), answer, error), KOR_E_FAIL);
    EXPECT_EQ(error, Utilities::MissingKPIIndexUrl);
  }
  // An ASSERT in the loop above would return from the test and leave the tree behind; with EXPECT,
  // a failing case still gets here.
  std::filesystem::remove_all(dir);
}

// A URL that a server names without a scheme is an http one; one with a scheme must be http or
// https (any case); one that starts with a slash names no host. The same rule holds for the
// controller preference and for the best server, whose raw text may escape its slashes.
TEST_F(UtilitiesTest, ServerGivenUrlsWithoutASchemeAreHttp) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string given;  // the raw JSON text of the value
    std::string used;   // what the library makes of it; empty when refused
  } cases[] = {
      {hostPort + "/kpi", "http://" + hostPort + "/kpi"},
      {hostPort + "\\/kpi", "http://" + hostPort + "\\/kpi"},
      {"localhost:8080", "http://localhost:8080"},
      {"kpi.example", "http://kpi.example"},
      {"HTTP://x", "HTTP://x"},
      {"hTTpS:\\/\\/x", "hTTpS:\\/\\/x"},
      {"ftp://x/kpi", ""},
      {"file:///etc/passwd", ""},
      {"FILE:\\/\\/\\/etc\\/passwd", ""},
      {"svn+ssh.v-1://x", ""},
      {"//x/kpi", ""},
      {"\\/\\/x\\/kpi", ""},
      {"/etc/passwd", ""},
      {" http://x", ""},
      {"", ""},
  };
  const std::string prefs = "/quenda/webapps/KPIs/assets/AdminPreferences.json";
  UseSession(Session("OnPremise"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    server.Clear();
    server.Script(prefs,
                  {Answer::Json(R"({"preferences":[{"name":"ZandorControllerURL","value":")" + c.given + R"("}]})")});
    auto u = Make<Utilities>();
    KorUnicodeString controller("kept");
    // A refused URL still gives 0, because the file itself was read; only the untouched "kept"
    // shows the refusal.
    EXPECT_EQ(u->RetrieveZandorControllerURL(controller), 0);
    EXPECT_EQ(S(controller), c.used.empty() ? "kept" : c.used);

    // Puts a good controller back, so that the second half tests the value as "serverName" alone.
    // The object made above can be used again because discovery reads the preferences anew.
    ServeOnPremise();
    server.Script("/zc/Core/KPICoreWebService", {Answer::Json(R"({"serverName":")" + c.given + R"("})")});
    KorUnicodeString index("kept");
    EXPECT_EQ(u->RetrieveKorKPIIndexUrl(index), 1);
    EXPECT_EQ(S(index), c.used.empty() ? "kept" : c.used + "/morvakpi/Index");
  }
}

// The same, end to end: a controller and a best server named without a scheme are reached.
TEST_F(UtilitiesTest, SchemeLessServerUrlsReachTheServer) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
  server.Script("/quenda/webapps/KPIs/assets/AdminPreferences.json",
                {Answer::Json(R"({"preferences":[{"name":"ZandorControllerURL","value":")" + hostPort + R"(/zc"}]})")});
  server.Script("/zc/Core/KPICoreWebService", {Answer::Json(R"({"serverName":")" + hostPort + R"("})")});
  server.Script("/morvakpi/Index", {Answer::Json(R"({"status":"done","rows":[1]})")});
  UseSession(Session("OnPremise"));
  auto u = Make<Utilities>();
  EXPECT_EQ(S(u->KPIIndexURL()), "http://" + hostPort + "/morvakpi/Index");
  EXPECT_EQ(server.RequestsTo("/zc/Core/KPICoreWebService").size(), 1u);
  WaitRecorder waits;
  KorUnicodeString answer;
  // Begins as an error, so that NoCallError below must have been written by the call.
  Utilities::CallError error = Utilities::MissingKPIIndexUrl;
  EXPECT_EQ(u->CallGetOskaMetricsOverProcessor(U("D"), U("I"), U("M"), U("c"), U("t"), U("0"), answer, error), 1);
  EXPECT_EQ(error, Utilities::NoCallError);
  EXPECT_FALSE(server.RequestsTo("/morvakpi/Index").empty());
}

// Fixture for the generic call. The object is built while no session exists, so its discovery
// sends nothing, and the session is set afterwards for the calls to read. The sent-request list
// therefore holds just what a test itself causes.
class CallWebserviceTest : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    KorPlatformTesting::ClearSession();  // no discovery traffic
    u = Make<Utilities>();
    UseSession(Session("OnPremise"));
    KorPlatformTesting::ClearSentRequests();
  }
  void TearDown() override {
    // GoogleTest runs TearDown before it destroys the fixture's members. Without this reset, the
    // object would outlive the base fixture's teardown; releasing it first keeps the order the
    // reverse of SetUp.
    u.reset();
    UtilitiesTest::TearDown();
  }
  Owned<Utilities> u;
};

// The first header line is an in-out argument: when it comes in empty, the call writes the
// security context line into the caller's variable and sends it.
TEST_F(CallWebserviceTest, EmptyFirstLineIsFilledWithTheSecurityContextAndKept) {
  server.Script("/ws", {Answer::Json("{\"ok\":true}")});
  KorUnicodeString line, answer("old");
  EXPECT_EQ(u->CallWebservice(KorUnicodeString((server.Url() + "/ws?a=1").c_str()), Utilities::GET, line,
                              KorUnicodeString(), KorUnicodeString(), answer),
            1);
  EXPECT_EQ(S(line), kContextLine);
  EXPECT_EQ(S(answer), "{\"ok\":true}");
  const auto sent = KorPlatformTesting::SentRequests();
  ASSERT_EQ(sent.size(), 1u);
  // Exactly one line goes out: the second header argument was empty and adds no blank line.
  EXPECT_EQ(sent[0].headerLines, std::vector<std::string>{kContextLine});
  EXPECT_EQ(sent[0].method, 1);
  // Empty data means no body at all, which differs from a body of zero length.
  EXPECT_FALSE(sent[0].hasPostData);
  EXPECT_EQ(server.RequestsTo("/ws")[0].query, "a=1");
}

TEST_F(CallWebserviceTest, OnlyTheGetModeSendsAGet) {
  struct Case {
    const char* what;
    // Kept as an int so that the table can also hold 2 and -1, which are neither GET nor POST; the
    // cast happens at the call.
    int mode;
    // The method code as the platform layer gets it, 1 for GET and 0 for POST, while "wire" is the
    // verb the server sees. Checking both catches a mix-up between the two layers.
    int method;
    const char* wire;
  } cases[] = {
      {"GET", Utilities::GET, 1, "GET"},
      {"POST", Utilities::POST, 0, "POST"},
      {"any other mode is a POST", 2, 0, "POST"},
      {"a negative mode is a POST", -1, 0, "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Clear();
    server.Script("/ws", {Answer::Json("{}")});
    KorPlatformTesting::ClearSentRequests();
    KorUnicodeString line("X-Only:1"), answer;
    EXPECT_EQ(u->CallWebservice(KorUnicodeString((server.Url() + "/ws").c_str()),
                                static_cast<Utilities::RequestMode>(c.mode), line, KorUnicodeString("a=1"), answer),
              1);
    const auto sent = KorPlatformTesting::SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    const auto got = server.RequestsTo("/ws");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.wire);
    EXPECT_EQ(got[0].body, "a=1");  // the data goes as a body whatever the method
  }
}

TEST_F(CallWebserviceTest, GivenLinesAreSentUnchangedAndInOrder) {
  server.Script("/ws", {Answer::Json("{}")});
  // A first line that is not empty switches the automatic security context off, so a caller who
  // needs both passes the context as the second line, as done here.
  KorUnicodeString first("Content-Type:application/x-www-form-urlencoded; charset=UTF-8"), answer;
  EXPECT_EQ(u->CallWebservice(KorUnicodeString((server.Url() + "/ws").c_str()), Utilities::POST, first,
                              KorUnicodeString(kContextLine), KorUnicodeString("a=1&b=2"), answer),
            1);
  // The five-parameter form: exactly one line, no security context added.
  KorUnicodeString only("X-Only:1");
  EXPECT_EQ(u->CallWebservice(KorUnicodeString((server.Url() + "/ws").c_str()), Utilities::POST, only,
                              KorUnicodeString(), answer),
            1);
  const auto sent = KorPlatformTesting::SentRequests();
  // The list is not cleared between the two calls, so entry 0 belongs to the six-argument call and
  // entry 1 to the five-argument one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headerLines,
            (std::vector<std::string>{"Content-Type:application/x-www-form-urlencoded; charset=UTF-8", kContextLine}));
  EXPECT_EQ(sent[0].postData, "a=1&b=2");
  EXPECT_EQ(sent[0].method, 0);
  EXPECT_EQ(sent[1].headerLines, std::vector<std::string>{"X-Only:1"});
  EXPECT_FALSE(sent[1].hasPostData);
  const auto got = server.RequestsTo("/ws");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(got[0].body, "a=1&b=2");
}

TEST_F(CallWebserviceTest, FailedExchangesGiveZero) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    // What must replace "previous". A failed call does not keep the old answer: it holds the body
    // of the error response if there was one, and is empty otherwise, even when the task never
    // started.
    std::string answer;
  } cases[] = {
      {"server error keeps its body", [&] { server.Script("/ws", {Answer::Json("{\"error\":{}}", 500)}); },
       "{\"error\":{}}"},
      {"no body empties the answer", [&] { server.Script("/ws", {Answer::Text(204, "")}); }, ""},
      {"task creation fails", [&] { KorPlatformTesting::FailNextCreatePhysicalTask(KOR_E_OUTOFMEMORY); }, ""},
      {"task start fails", [&] { KorPlatformTesting::FailNextStartAsyncTask(KOR_E_FAIL); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two task failures are armed for the next call only, so arranging must come directly
    // before it and the following case starts clean.
    c.arrange();
    KorUnicodeString line, answer("previous");
    EXPECT_EQ(u->CallWebservice(KorUnicodeString((server.Url() + "/ws").c_str()), Utilities::GET, line,
                                KorUnicodeString(), answer),
              0);
    EXPECT_EQ(S(answer), c.answer);
  }
}

}  // namespace

TEST_F(UtilitiesTest, ControllerLookupOutOfMemoryIsNoFallBackToTheServerUrl) {
  // A cloud tenant whose platform-instance lookup runs out of memory must not be taken for one
  // without a lookup answer: that reads the on-premise preferences below "Url" instead.
  ServeCloud();
  // Both sets of answers are served on purpose. A wrong fall-back would then find the on-premise
  // preferences and succeed with "/zc", and the test could tell it from the expected failure.
  ServeOnPremise();
  UseSession(Session("Acme"));
  // Built before a failure is armed, or the constructor's own lookups would use it up and the call
  // under test would succeed.
  auto u = Make<Utilities>();
  ASSERT_TRUE(u);
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*inject)();
  };
  const Case cases[] = {
      {"the callback cannot be made", [] { KorPlatformTesting::FailNextComponentAllocation(); }},
      {"the answer cannot be kept", [] { KorPlatformTesting::FailNextAnswerAllocation(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorUnicodeString url("kept");
    c.inject();
    // Running out of memory has a code of its own here, while an unusable answer gives KOR_E_FAIL
    // from GetArdentisURL; the caller can thus tell "could not ask" from "no such entry".
    EXPECT_EQ(u->RetrieveZandorControllerURL(url), KOR_E_OUTOFMEMORY);
    EXPECT_EQ(S(url), "kept");
    // With memory again, the lookup answers.
    EXPECT_EQ(u->RetrieveZandorControllerURL(url), KOR_S_OK);
    // "/ZandorController" comes from the instance lookup, so the object recovered on the cloud
    // path and kept nothing of the failed attempt.
    EXPECT_EQ(S(url), server.Url() + "/ZandorController");
  }
}
