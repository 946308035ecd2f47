// The toolbox's statics: URL encoding, tenant/user/security context, the service-URL
// discovery with the administration preferences, and login tickets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorDQSustainabilityToolbox.h"
#include "KorDQTestHelpers.h"
#include "KorFOpen.h"
#include "KorOmxJsonObject.h"
#include "LoopbackServer.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysJSON.h"
#include "TestSupport.h"

using Toolbox = KorDQSustainabilityToolbox;

// ---------------------------------------------------------------------------------------------
// A spy in place of the platform's ticket function, for this suite only: it keeps the inputs
// the toolbox passes and hands back the outputs the test chose. (The executable's own
// definition takes precedence over the platform library's.)
namespace {
// The replacement function below and the tests share this one instance. The function writes
// `calls` and `inputs`; the other members are settings it reads. A test assigns a fresh
// `TicketAuthSpy{}` before it calls the toolbox, so nothing counted or kept for an earlier call
// shows up in its checks.
struct TicketAuthSpy {
  int calls = 0;
  std::vector<std::string> inputs;
  std::string ticket = "spy-ticket", second = "spy-second", third = "spy-third";
  // Neither the 0 nor the 1 that other toolbox operations are expected to return here, so a test
  // that sees 7 knows the code was passed through and not replaced by one of the toolbox's own.
  KorHRESULT code = 7;
} g_ticketSpy;
}  // namespace

// The definition has to stay outside the unnamed namespaces around it and keep exactly this
// signature. Inside one it would be a different function with internal linkage, and the toolbox
// would go on calling the platform's.
KorHRESULT QelSysGetLoginTicketAuth(const KorUnicodeString& serverUrl, const KorUnicodeString& userId,
                                    const KorUnicodeString& authChoice, const KorUnicodeString& tenantId,
                                    KorUnicodeString& ticket, KorUnicodeString& second, KorUnicodeString& third) {
  ++g_ticketSpy.calls;
  // Assigned, not appended: `inputs` holds the last call's four texts in parameter order (server,
  // user, choice, tenant), and `calls` is what shows whether there was more than one.
  g_ticketSpy.inputs = {serverUrl.Utf8(), userId.Utf8(), authChoice.Utf8(), tenantId.Utf8()};
  ticket = g_ticketSpy.ticket.c_str();
  second = g_ticketSpy.second.c_str();
  third = g_ticketSpy.third.c_str();
  return g_ticketSpy.code;
}

namespace {

constexpr const char* kPrefsPath = "/webapps/KPIs/assets/AdminPreferences.json";
constexpr const char* kWsPath = "/ZandorController/Core/KPIClientWebService";

// Compares whole lines, not parts of them, so an expected line must include its level mark, such
// as "[D] ", and nothing may follow the expected text.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

class ToolboxTest : public PlatformTest {
 protected:
  // A member and not a local, so it exists before SetUp runs and until after TearDown, around
  // everything a test of this fixture or of one derived from it does.
  TraceOn trace_;
};

// ---------------------------------------------------------------------------------------------
// EncodeURI

TEST_F(ToolboxTest, EncodeUriEscapesAllButUnreservedCharacters) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A blank becomes "%20" and not "+", while a real "+" becomes "%2B", so a receiver cannot mix
  // them up. Hex digits are upper case: "/" is byte 0x2F and gives "%2F". The second row lists the
  // punctuation that passes unchanged: "-", "_", "." and "~".
  const Case cases[] = {
      {"scheme://host/a b", "scheme%3A%2F%2Fhost%2Fa%20b"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"+*'()!", "%2B%2A%27%28%29%21"},
      {"!#$&'()*+,/:;=?@[]", "%21%23%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"100%", "100%25"},
      {"%41", "%2541"},  // an escape is escaped again
      {"\t\n\x7f", "%09%0A%7F"},
      // Beyond ASCII: every byte of the UTF-8 form, so the receiver can decode the character.
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A new string for each row, because EncodeURI appends to its output: a shared one would still
    // hold the previous row's result.
    KorUnicodeString out;
    EXPECT_EQ(Toolbox::EncodeURI(c.input, out), 1);
    EXPECT_EQ(out.Utf8(), c.expected);
  }
}

TEST_F(ToolboxTest, EncodeUriAppendsAndLeavesOutputAloneForEmptyInput) {
  KorUnicodeString out("y");
  EXPECT_EQ(Toolbox::EncodeURI("x/", out), 1);
  EXPECT_EQ(out.Utf8(), "yx%2F");
  EXPECT_EQ(Toolbox::EncodeURI("", out), 1);
  EXPECT_EQ(out.Utf8(), "yx%2F");

  // Encoding twice encodes the first pass's escapes.
  KorUnicodeString twice;
  // The first pass left "yx%2F" in `out`. Its "%" becomes "%25" and the rest passes unchanged,
  // which gives "yx%252F". A caller must therefore encode a value exactly once.
  Toolbox::EncodeURI(out, twice);
  EXPECT_EQ(twice.Utf8(), "yx%252F");
}

// ---------------------------------------------------------------------------------------------
// Tenant, user and security context

TEST_F(ToolboxTest, TavrelAndTenantAreReturnedAsStoredAndTraced) {
  UseSession(TenantSession("OnPremise", "https://plm.example:443/quenda", ""));
  // Both outputs start with text, so the checks below show that it is replaced, while EncodeURI
  // would have added to it. The explicit ":443" must also survive, although it is the default port
  // of https.
  KorUnicodeString url("old"), tenant("old");
  EXPECT_GE(Toolbox::GetTavrelAndTenant(url, tenant), 0);
  EXPECT_EQ(url.Utf8(), "https://plm.example:443/quenda");
  EXPECT_EQ(tenant.Utf8(), "OnPremise");
  EXPECT_TRUE(HasLine(KorPlatformTesting::TraceLines(),
                      "[D] GetTavrelAndTenant url = https://plm.example:443/quenda tenant = OnPremise"));
}

TEST_F(ToolboxTest, WithoutTenantDataNothingIsTouchedOrTraced) {
  UseSession(boost::json::object{});
  KorUnicodeString url("u"), tenant("t");
  EXPECT_LT(Toolbox::GetTavrelAndTenant(url, tenant), 0);
  EXPECT_EQ(url.Utf8(), "u");
  EXPECT_EQ(tenant.Utf8(), "t");
  EXPECT_TRUE(KorPlatformTesting::TraceLines().empty());
}

TEST_F(ToolboxTest, UserIdAndSecurityContextFromSecurityParameters) {
  // The security values come in the order user, organisation, space, role, but the context is
  // written role first: {"alice", "Org", "Space", "Role"} gives "Role.Org.Space". An empty user
  // does no harm to the context, whereas an empty or absent value among the other three makes it
  // fail.
  struct Case {
    std::vector<std::string> security;  // empty: no "security" member
    bool withMember;
    const char* userId;
    bool contextFound;
    const char* context;
  };
  const Case cases[] = {
      {{"alice", "Org", "Space", "Role"}, true, "alice", true, "Role.Org.Space"},
      {{"", "Org", "Space", "Role"}, true, "", true, "Role.Org.Space"},
      {{"bob", "", "Space", "Role"}, true, "bob", false, nullptr},
      {{"bob", "Org", "", "Role"}, true, "bob", false, nullptr},
      {{"bob", "Org", "Space"}, true, "bob", false, nullptr},  // no fourth value
      {{}, false, "", false, nullptr},
  };
  for (const Case& c : cases) {
    // The row without security values has an empty vector, so it must be told apart before
    // elements 0 and 1 are read. Any other row needs at least two values for this label.
    SCOPED_TRACE(c.security.empty() ? std::string("no security") : c.security[0] + "/" + c.security[1]);
    boost::json::object session;
    if (c.withMember) SetSecurity(session, c.security);
    UseSession(session);
    // Several rows expect the same error line. Without clearing, the line written for one row
    // could satisfy the check of the next.
    KorPlatformTesting::ClearTrace();

    // The two operations treat their argument differently on failure: GetUserId empties it even
    // when there is no security data, while GetSecurityContext below leaves "kept" in place.
    KorUnicodeString user("previous");
    const KorHRESULT userRc = Toolbox::GetUserId(user);
    EXPECT_EQ(user.Utf8(), c.userId);  // always replaced
    if (c.withMember)
      EXPECT_GE(userRc, 0);
    else
      EXPECT_LT(userRc, 0);

    KorUnicodeString context("kept");
    const KorHRESULT rc = Toolbox::GetSecurityContext(context);
    if (c.contextFound) {
      EXPECT_GE(rc, 0);
      EXPECT_EQ(context.Utf8(), c.context);
      EXPECT_TRUE(HasLine(KorPlatformTesting::TraceLines(), std::string("[D] Security context ") + c.context));
    } else {
      EXPECT_EQ(rc, KOR_E_FAIL);
      EXPECT_EQ(context.Utf8(), "kept");
      EXPECT_TRUE(HasLine(KorPlatformTesting::TraceLines(), "[E] Cannot retrieve security context"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Service URLs and forwarded host

TEST_F(ToolboxTest, CloudTenantBuildsTheServiceUrlFromTheAnalyticsUrl) {
  struct Case {
    const char* tenant;
    const char* ardentis;
    const char* service;
    const char* host;
  };
  const Case cases[] = {
      {"Cloud1", "https://eu1.example/Ardentis", "https://eu1.example/ZandorController/Core/KPIClientWebService",
       "eu1.example"},
      {"R1132100968447", "https://eu1.example:8443/Ardentis",
       "https://eu1.example:8443/ZandorController/Core/KPIClientWebService", "eu1.example:8443"},
      // An empty tenant identifier is a cloud tenant for the toolbox.
      {"", "https://eu2.example/Ardentis", "https://eu2.example/ZandorController/Core/KPIClientWebService",
       "eu2.example"},
      // Without "/Ardentis" the URL is used as it is.
      {"Cloud1", "https://eu1.example/analytics", "https://eu1.example/analytics", "eu1.example/analytics"},
      // No scheme: the forwarded host keeps the text as it is.
      {"Cloud1", "eu3.example/Ardentis", "eu3.example/ZandorController/Core/KPIClientWebService", "eu3.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tenant) + " " + c.ardentis);
    // The platform's host, plm.example, differs from each analytics host in the table, so a URL
    // built from the wrong one of the two would not match.
    UseSession(TenantSession(c.tenant, "https://plm.example/quenda", c.ardentis));
    KorUnicodeString analytics, service, host;
    // The success codes differ and are checked exactly: the two URL operations give 0, the
    // forwarded host gives 1. A caller that tests for 0 alone would take a found host for a
    // failure.
    EXPECT_EQ(Toolbox::GetArdentisUrl(analytics), 0);
    EXPECT_EQ(analytics.Utf8(), c.ardentis);
    EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(service), 0);
    EXPECT_EQ(service.Utf8(), c.service);
    EXPECT_EQ(Toolbox::GetForwardedHost(host), 1);
    EXPECT_EQ(host.Utf8(), c.host);
  }
  EXPECT_TRUE(KorPlatformTesting::Assertions().empty());
}

TEST_F(ToolboxTest, CloudTenantWithoutAnalyticsUrlFailsUnexpected) {
  UseSession(TenantSession("Cloud1", "https://plm.example/quenda", ""));
  KorUnicodeString analytics("x"), service("kept"), host("kept");
  EXPECT_EQ(Toolbox::GetArdentisUrl(analytics), KOR_E_UNEXPECTED);
  EXPECT_TRUE(analytics.IsEmpty());  // replaced whenever there is tenant data
  EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(service), KOR_E_UNEXPECTED);
  EXPECT_EQ(service.Utf8(), "kept");
  // The two calls above have filed reports of their own. Clearing them makes the count of three
  // below belong to GetForwardedHost alone, which goes through the service URL down to the
  // analytics URL.
  KorPlatformTesting::ClearAssertions();
  EXPECT_EQ(Toolbox::GetForwardedHost(host), KOR_E_UNEXPECTED);
  EXPECT_EQ(host.Utf8(), "kept");
  // The analytics URL, the service URL and the forwarded host each report.
  EXPECT_EQ(KorPlatformTesting::Assertions().size(), 3u);
}

TEST_F(ToolboxTest, WithoutTenantDataEveryDiscoveryFailsAndReports) {
  UseSession(boost::json::object{});
  KorUnicodeString location("kept"), analytics("kept"), service("kept"), host("kept");
  EXPECT_LT(Toolbox::GetAdminPreference(location), 0);
  EXPECT_LT(Toolbox::GetArdentisUrl(analytics), 0);
  EXPECT_LT(Toolbox::GetArdentisCoreWebserviceUrl(service), 0);
  EXPECT_LT(Toolbox::GetForwardedHost(host), 0);
  // Here even the analytics URL keeps its text, unlike the cloud tenant with an empty URL above,
  // whose output was emptied: without tenant data there is nothing to replace it with.
  for (const KorUnicodeString* s : {&location, &analytics, &service, &host}) EXPECT_EQ(s->Utf8(), "kept");
  // A lower bound, because one failing operation may report at several levels; four means at least
  // one report on average for each of the four calls.
  EXPECT_GE(KorPlatformTesting::Assertions().size(), 4u);
}

TEST_F(ToolboxTest, EachFailedStepIsReportedWhereItFailed) {
  // The cloud service URL fails below the analytics URL: both steps report, each at its own
  // line of the toolbox, so that a report shows which step failed.
  UseSession(TenantSession("Cloud1", "https://plm.example/quenda", ""));
  KorPlatformTesting::ClearAssertions();
  KorUnicodeString service;
  EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(service), KOR_E_UNEXPECTED);
  const auto reports = KorPlatformTesting::Assertions();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) {
    SCOPED_TRACE(report.file + ":" + std::to_string(report.line));
    // Just the end of the path is compared, since the directory in front of it can differ from one
    // build to another. For the same reason the line numbers are checked against each other and
    // not against fixed values, which would change with each edit of the toolbox.
    EXPECT_TRUE(report.file.ends_with("KorDQSustainabilityToolbox.cpp"));
    EXPECT_GT(report.line, 0);
  }
  EXPECT_NE(reports[0].line, reports[1].line);
}

// The loopback server stands in for the on-premise installation. Its root is given as the tenant's
// Tavrel URL, so the toolbox arrives at the scripted file by adding `kPrefsPath`. A test has to
// install the session and script the file before it calls an operation that reads the preferences.
class AdminPreferencesTest : public ToolboxTest {
 protected:
  void UseOnPremise(const char* tenant = "OnPremise") { UseSession(TenantSession(tenant, server_.Url(), "")); }
  void ServePreferences(const std::string& body, int status = 200) {
    server_.Script(kPrefsPath, {Answer::Json(body, status)});
  }
  std::string Location() const { return server_.Url() + kPrefsPath; }

  LoopbackServer server_;
};

TEST_F(AdminPreferencesTest, LocationIsBelowTheTavrelUrl) {
  UseOnPremise();
  KorUnicodeString location("old");
  EXPECT_EQ(Toolbox::GetAdminPreference(location), 0);
  EXPECT_EQ(location.Utf8(), Location());
}

TEST_F(AdminPreferencesTest, ControllerPreferenceIsFoundByTheRulesOfTheFile) {
  struct Case {
    const char* name;
    std::string body;
    const char* expected;  // the URL afterwards (it starts as "unchanged")
  };
  const Case cases[] = {
      {"first string value wins",
       R"({"preferences":[{"name":"Other","value":"http://other"},{"name":"ZandorControllerURL","value":5},
           {"name":"ZandorControllerURL","value":"http://first/ZandorController"},
           {"name":"ZandorControllerURL","value":"http://second"}]})",
       "http://first/ZandorController"},
      {"name differing only in case",
       R"({"preferences":[{"name":"zandorControllerURL","value":"http://x"},{"name":"ZANDORCONTROLLERURL","value":"http://y"}]})",
       "unchanged"},
      {"preferences as an object", R"({"preferences":{"name":"ZandorControllerURL","value":"http://x"}})", "unchanged"},
      {"escaped slash kept raw", R"({"preferences":[{"name":"ZandorControllerURL","value":"http:\/\/h\/ZC"}]})",
       R"(http:\/\/h\/ZC)"},
      {"elements and names of other types passed over",
       R"({"preferences":["ZandorControllerURL",7,null,{"name":1,"value":"http://n"},{"value":"http://v"},
           {"name":"ZandorControllerURL","value":"http://ok"}]})",
       "http://ok"},
      {"no preferences member", R"({"prefs":[]})", "unchanged"},
      {"empty array", R"({"preferences":[]})", "unchanged"},
      {"top-level array", R"([{"name":"ZandorControllerURL","value":"http://x"}])", "unchanged"},
      // The value comes from the server's file: only a web address is taken.
      {"local file refused", R"({"preferences":[{"name":"ZandorControllerURL","value":"file:///etc/passwd?"}]})",
       "unchanged"},
      {"no scheme is http", R"({"preferences":[{"name":"ZandorControllerURL","value":"127.0.0.1:9\/ZC"}]})",
       R"(http://127.0.0.1:9\/ZC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServePreferences(c.body);
    QelSysJSONTokenizer expectedTokens;
    // The expected code is the parser's own for the same text, so the result says whether the file
    // could be read as JSON and not whether a controller was found. Rows that end as "unchanged"
    // get that code as well, so a caller has to look at the URL too.
    const KorHRESULT parseCode = QelSysJSON::Parse(expectedTokens, c.body.c_str());
    KorUnicodeString url("unchanged");
    EXPECT_EQ(Toolbox::ExtractZandoreUrlFromAdminPref(Location().c_str(), url), parseCode);
    EXPECT_EQ(url.Utf8(), c.expected);
  }
}

TEST_F(AdminPreferencesTest, UnreadableFilesLeaveTheUrlAndGiveTheirCode) {
  {
    SCOPED_TRACE("missing file");
    server_.Script(kPrefsPath, {Answer::Text(404, "no such file")});
    KorUnicodeString url("unchanged");
    EXPECT_EQ(Toolbox::ExtractZandoreUrlFromAdminPref(Location().c_str(), url), KOR_E_NOTFOUND);
    EXPECT_EQ(url.Utf8(), "unchanged");
  }
  {
    SCOPED_TRACE("empty file");
    ServePreferences("");
    KorUnicodeString url("unchanged");
    // An empty file is no error at this level: the code is a success and the URL simply stays as
    // it was. The failure comes one level up, where the service URL finds that it has no
    // controller.
    EXPECT_GE(Toolbox::ExtractZandoreUrlFromAdminPref(Location().c_str(), url), 0);
    EXPECT_EQ(url.Utf8(), "unchanged");
  }
  {
    SCOPED_TRACE("not JSON");
    // The page contains the preference's name as plain text, so this also shows that the file is
    // parsed and not merely searched.
    ServePreferences("<html>ZandorControllerURL</html>");
    KorUnicodeString url("unchanged");
    EXPECT_EQ(Toolbox::ExtractZandoreUrlFromAdminPref(Location().c_str(), url), KOR_E_INVALIDDATA);
    EXPECT_EQ(url.Utf8(), "unchanged");
  }
  {
    SCOPED_TRACE("size fails");
    ServePreferences(R"({"preferences":[{"name":"ZandorControllerURL","value":"http://x"}]})");
    // The file served is valid and names a controller, so the failed size query is the one thing
    // that can stop this read. The code set here must come back unchanged.
    KorPlatformTesting::FailNextFileSize(KOR_E_ACCESSDENIED);
    KorUnicodeString url("unchanged");
    EXPECT_EQ(Toolbox::ExtractZandoreUrlFromAdminPref(Location().c_str(), url), KOR_E_ACCESSDENIED);
    EXPECT_EQ(url.Utf8(), "unchanged");
  }
}

TEST_F(AdminPreferencesTest, OnPremiseServiceUrlAndForwardedHostComeFromTheController) {
  struct Case {
    const char* tenant;
    std::string controller;  // empty: no matching preference
    std::string service;
    std::string host;
  };
  const std::string hostPort = "127.0.0.1:" + std::to_string(server_.Port());
  const Case cases[] = {
      {"OnPremise", server_.Url() + "/ZandorController", server_.Url() + kWsPath, hostPort},
      {"ONPREMISE", "https://ctrl.example:9443/ZandorController", std::string("https://ctrl.example:9443") + kWsPath,
       "ctrl.example:9443"},
      {"onpremise", "https://ctrl.example/base", "https://ctrl.example/base/Core/KPIClientWebService",
       "ctrl.example/base/Core/KPIClientWebService"},
      // The scheme is told in any case.
      {"OnPremise", "HTTPS://ctrl.example/ZandorController", std::string("HTTPS://ctrl.example") + kWsPath,
       "ctrl.example"},
      // A host in brackets keeps its colons, and its port.
      {"OnPremise", "https://[fd00::1]:8443/ZandorController", std::string("https://[fd00::1]:8443") + kWsPath,
       "[fd00::1]:8443"},
      {"OnPremise", "https://[fd00::1]/ZandorController", std::string("https://[fd00::1]") + kWsPath, "[fd00::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tenant) + " " + c.controller);
    UseOnPremise(c.tenant);
    ServePreferences(R"({"preferences":[{"name":"ZandorControllerURL","value":")" + c.controller + "\"}]}");
    KorUnicodeString service, host;
    EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(service), 0);
    EXPECT_EQ(service.Utf8(), c.service);
    EXPECT_EQ(Toolbox::GetForwardedHost(host), 1);
    EXPECT_EQ(host.Utf8(), c.host);
  }
  EXPECT_TRUE(KorPlatformTesting::Assertions().empty());
}

// Without a controller URL the service path alone is no endpoint: both operations fail,
// leave their argument as it was and say why, and nothing can be sent to a bare path.
TEST_F(AdminPreferencesTest, OnPremiseWithoutAControllerUrlFails) {
  struct Case {
    const char* name;
    std::string body;
    const char* why;  // the error line
  };
  // The two lines tell two cases apart: no string value was found under the right name, or one was
  // found and refused. An empty value counts as found, so it gives the second line.
  const char* const kNoController = "[E] No controller URL in the administration preferences";
  const char* const kNotWeb = "[E] ZandorControllerURL ignored: not an http or https URL";
  // The value is pasted into the JSON text without escaping, so it must not contain a quote or a
  // backslash, or the row would fail as unreadable JSON instead of for the reason it names.
  auto prefs = [](const std::string& value) {
    return R"({"preferences":[{"name":"ZandorControllerURL","value":")" + value + "\"}]}";
  };
  const Case cases[] = {
      {"no preference", R"({"preferences":[]})", kNoController},
      {"other preferences only", R"({"preferences":[{"name":"Other","value":"http://x"}]})", kNoController},
      {"empty file", "", kNoController},
      {"empty value", prefs(""), kNotWeb},
      // The file is the server's: a value naming anything but a web service is refused.
      {"no host", prefs("//ctrl.example/ZandorController"), kNotWeb},
      {"local file", prefs("file:///etc/passwd?"), kNotWeb},
      {"local file, upper case", prefs("FILE:///etc/passwd?"), kNotWeb},
      {"other scheme", prefs("ftp://ctrl.example/ZandorController"), kNotWeb},
      {"blank before the scheme", prefs(" http://ctrl.example"), kNotWeb},
      {"scheme that only begins like http", prefs("httpx://ctrl.example"), kNotWeb},
      // The first string value decides; a later one does not stand in for it.
      {"refused value before a good one",
       R"({"preferences":[{"name":"ZandorControllerURL","value":"file:///etc/passwd?"},)"
       R"({"name":"ZandorControllerURL","value":"http://ctrl.example"}]})",
       kNotWeb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseOnPremise();
    ServePreferences(c.body);
    // Reports and trace lines are both cleared for each row, because many rows expect the same
    // line and would otherwise pass on what an earlier row left behind.
    KorPlatformTesting::ClearAssertions();
    KorPlatformTesting::ClearTrace();
    // Both start empty so that a bare "/Core/KPIClientWebService", or anything else written on the
    // way to the failure, would show.
    KorUnicodeString service, host;
    EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(service), KOR_E_FAIL);
    EXPECT_EQ(service.Utf8(), "");
    EXPECT_FALSE(KorPlatformTesting::Assertions().empty());
    EXPECT_TRUE(HasLine(KorPlatformTesting::TraceLines(), c.why));
    EXPECT_EQ(Toolbox::GetForwardedHost(host), KOR_E_FAIL);
    EXPECT_EQ(host.Utf8(), "");

    // The empty result above could also come from an operation that clears its argument. Starting
    // from "kept" shows that it is not written at all.
    KorUnicodeString kept("kept");
    EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(kept), KOR_E_FAIL);
    EXPECT_EQ(kept.Utf8(), "kept");
  }
}

TEST_F(AdminPreferencesTest, OnPremiseFailsWithTheFileCode) {
  struct Case {
    const char* name;
    Answer answer;
    KorHRESULT code;
  };
  // An unreadable file gives its own code, passed up through the service URL and the forwarded
  // host. KOR_E_FAIL, as in the test above, is for a file that was read but yields no usable
  // controller.
  const Case cases[] = {
      {"missing", Answer::Text(404, ""), KOR_E_NOTFOUND},
      {"not JSON", Answer::Json("{\"preferences\":"), KOR_E_INVALIDDATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseOnPremise();
    server_.Script(kPrefsPath, {c.answer});
    KorPlatformTesting::ClearAssertions();
    KorUnicodeString service("kept"), host("kept");
    EXPECT_EQ(Toolbox::GetArdentisCoreWebserviceUrl(service), c.code);
    EXPECT_EQ(service.Utf8(), "kept");
    EXPECT_FALSE(KorPlatformTesting::Assertions().empty());
    EXPECT_EQ(Toolbox::GetForwardedHost(host), c.code);
    EXPECT_EQ(host.Utf8(), "kept");
  }
}

// ---------------------------------------------------------------------------------------------
// Login tickets

class LoginTicketTest : public ToolboxTest {
 protected:
  // The base has a path of its own, so the tests also show that the toolbox adds "/login" behind
  // it and does not go to the server's root.
  std::string Base() const { return server_.Url() + "/keyhall"; }
  void ServeLogin(const Answer& a) { server_.Script("/keyhall/login", {a}); }

  LoopbackServer server_;
};

// A ticket obtained from the login service is known to the trace from then on: any later
// line that carries it, raw or percent-encoded, shows the mask instead.
TEST_F(LoginTicketTest, ObtainedTicketIsMaskedInEveryLaterTraceLine) {
  // The "&" and "=" make the encoded form differ from the raw one: it ends in "%26x%3D1". The
  // middle part, "registered-7c1f", reads the same in both, so the one search at the end of this
  // test covers either form.
  const std::string ticket = "LT-registered-7c1f&x=1";
  ServeLogin(Answer::Json(R"({"lt":")" + ticket + R"("})"));
  KorUnicodeString got;
  EXPECT_GE(Toolbox::GetLoginTicket(Base().c_str(), "", got), 0);
  ASSERT_EQ(got.Utf8(), ticket);
  KorUnicodeString encoded;
  Toolbox::EncodeURI(got, encoded);
  // Lines up to here come from obtaining and encoding the ticket. What is checked is the two lines
  // that follow, written by code that does nothing itself to hide the value.
  KorPlatformTesting::ClearTrace();
  kdq::internal::Trace("[D] echo ", got);
  kdq::internal::Trace("[D] body ticketTavrel=", encoded, "&next=1");
  const auto lines = KorPlatformTesting::TraceLines();
  EXPECT_TRUE(HasLine(lines, "[D] echo ********"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("registered-7c1f"), std::string::npos) << line;
  }
}

TEST_F(LoginTicketTest, RequestUrlAndHeaderWithAndWithoutService) {
  struct Case {
    const char* service;
    std::string url;  // after the base
  };
  const Case cases[] = {
      {"", "/login?action=get_auth_params"},
      {"3DSpace", "/login?service=3DSpace&action=get_auth_params"},
      // Sent as given, not encoded.
      {"a/b&c=d", "/login?service=a/b&c=d&action=get_auth_params"},
  };
  ServeLogin(Answer::Json(R"({"lt":"LT-1"})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // Leaves this row's request as the only one recorded, which the count of one and the use of
    // `sent[0]` depend on. The answer was scripted once, before the loop, and serves all the rows.
    KorPlatformTesting::ClearSentRequests();
    KorUnicodeString ticket;
    EXPECT_GE(Toolbox::GetLoginTicket(Base().c_str(), c.service, ticket), 0);
    EXPECT_EQ(ticket.Utf8(), "LT-1");
    const auto sent = KorPlatformTesting::SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, 1);
    EXPECT_EQ(sent[0].url, Base() + c.url);
    EXPECT_EQ(sent[0].headerLines, std::vector<std::string>{"Content-Type:application/json"});
    EXPECT_FALSE(sent[0].hasPostData);
  }
  // The one that the server could parse shows the header arriving as a real header.
  const auto received = server_.RequestsTo("/keyhall/login");
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].method, "GET");
  // This is the first row's request, the one with an empty service: the "service" parameter is
  // left out altogether, and no stray "&" stays in front of "action".
  EXPECT_EQ(received[0].query, "action=get_auth_params");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
}

TEST_F(LoginTicketTest, QuestionMarkInTheServiceIsSentUnchanged) {
  // The loopback server refuses a second "?" in a request target, so a scripted transport
  // stands in for the login service here.
  std::vector<std::string> urls;
  KorPlatformTesting::SetScriptedTransport([&urls](const KorPlatformTesting::SentRequest& request) {
    urls.push_back(request.url);
    KorPlatformTesting::ScriptedAnswer answer;
    answer.body = R"({"lt":"LT-Q"})";
    return answer;
  });
  KorUnicodeString ticket;
  const KorHRESULT rc = Toolbox::GetLoginTicket("https://login.example", "a?b", ticket);
  // The scripted transport holds a reference to `urls`, a local of this test, so it must be gone
  // before the test returns. Until then it would also answer requests meant for a real server.
  KorPlatformTesting::ClearScriptedTransport();
  EXPECT_GE(rc, 0);
  EXPECT_EQ(ticket.Utf8(), "LT-Q");
  EXPECT_EQ(urls, std::vector<std::string>{"https://login.example/login?service=a?b&action=get_auth_params"});
}

TEST_F(LoginTicketTest, AnswersGiveTheirCodes) {
  // The codes for an absent and for a wrongly typed "lt" are taken from the JSON class itself. The
  // test thus requires that the toolbox passes that class's code on, without fixing its number
  // here.
  KorOmxJsonObject withoutLt;
  withoutLt.LoadFromString(KorOmxUTF8String("{\"other\":\"x\"}"));
  KorUnicodeString probe;
  const KorHRESULT missingCode = withoutLt.GetString("lt", probe);
  KorOmxJsonObject numberLt;
  numberLt.LoadFromString(KorOmxUTF8String("{\"lt\":5}"));
  const KorHRESULT wrongTypeCode = numberLt.GetString("lt", probe);
  // Should the JSON class give a success code for either case, the rows below would expect a
  // success where a failure is meant, so the test stops here.
  ASSERT_LT(missingCode, 0);
  ASSERT_LT(wrongTypeCode, 0);

  struct Case {
    const char* name;
    Answer answer;
    bool expectOk;
    KorHRESULT code;     // when not expectOk
    const char* ticket;  // afterwards (starts as "kept")
    bool traced;         // the masked ticket line is written
  };
  // The HTTP status does not decide: a 401 whose body holds a ticket succeeds. The masked line is
  // written once the body has been read as a JSON object, even if "lt" is then absent or no
  // string; a body that is no object gives KOR_E_FAIL before that line.
  const Case cases[] = {
      {"ticket", Answer::Json(R"({"lt":"LT-42","other":1})"), true, 0, "LT-42", true},
      {"ticket with an error status", Answer::Json(R"({"lt":"LT-401"})", 401), true, 0, "LT-401", true},
      {"no lt", Answer::Json(R"({"other":"x"})"), false, missingCode, "kept", true},
      {"lt not a string", Answer::Json(R"({"lt":5})"), false, wrongTypeCode, "kept", true},
      {"not JSON", Answer::Text(200, "<html>lt</html>"), false, KOR_E_FAIL, "kept", false},
      {"JSON but not an object", Answer::Json(R"(["lt"])"), false, KOR_E_FAIL, "kept", false},
      {"empty body", Answer::Json(""), false, KOR_E_FAIL, "kept", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeLogin(c.answer);
    KorPlatformTesting::ClearTrace();
    KorUnicodeString ticket("kept");
    const KorHRESULT rc = Toolbox::GetLoginTicket(Base().c_str(), "svc", ticket);
    if (c.expectOk)
      EXPECT_GE(rc, 0);
    else
      EXPECT_EQ(rc, c.code);
    EXPECT_EQ(ticket.Utf8(), c.ticket);
    EXPECT_EQ(HasLine(KorPlatformTesting::TraceLines(), std::string("[D] Login ticket ") + kdq::internal::kMask),
              c.traced);
    for (const std::string& line : KorPlatformTesting::TraceLines())
      EXPECT_EQ(line.find("LT-"), std::string::npos) << line;
  }
}

TEST_F(LoginTicketTest, UnreachableServiceFails) {
  // Starting a server and stopping it again yields a well-formed address with a port at which
  // nothing should be listening any more. The URL is read while the server still runs.
  LoopbackServer closed;
  const std::string url = closed.Url();
  closed.Stop();
  KorUnicodeString ticket("kept");
  EXPECT_EQ(Toolbox::GetLoginTicket(url.c_str(), "svc", ticket), KOR_E_FAIL);
  EXPECT_EQ(ticket.Utf8(), "kept");
}

TEST_F(LoginTicketTest, KeyhallTicketUsesTheTenantLoginService) {
  // The login service's base is the fourth argument, and the Tavrel URL points to another host, so
  // the request that reaches this server shows which of the two was used.
  UseSession(TenantSession("Cloud1", "https://plm.example/quenda", "", Base()));
  ServeLogin(Answer::Json(R"({"lt":"LT-K"})"));
  KorUnicodeString ticket;
  EXPECT_GE(Toolbox::GetKeyhallLoginTicket("svc", ticket), 0);
  EXPECT_EQ(ticket.Utf8(), "LT-K");
  const auto received = server_.RequestsTo("/keyhall/login");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].query, "service=svc&action=get_auth_params");

  // Second half: without tenant data there is no login service to ask. The operation must fail
  // before anything is sent, with a single report, so the records of the successful call are
  // cleared first.
  UseSession(boost::json::object{});
  KorPlatformTesting::ClearAssertions();
  KorPlatformTesting::ClearSentRequests();
  KorUnicodeString untouched("kept");
  EXPECT_LT(Toolbox::GetKeyhallLoginTicket("svc", untouched), 0);
  EXPECT_EQ(untouched.Utf8(), "kept");
  EXPECT_EQ(KorPlatformTesting::Assertions().size(), 1u);
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
}

TEST_F(ToolboxTest, TavrelTicketPassesServerUserChoiceAndTenant) {
  boost::json::object session = TenantSession("OnPremise", "https://plm.example:443/quenda", "");
  SetSecurity(session, {"alice", "Org", "Space", "Role"});
  UseSession(session);
  g_ticketSpy = TicketAuthSpy{};
  KorUnicodeString ticket, second;
  EXPECT_EQ(Toolbox::GetTavrelLoginTicket(ticket, second), 7);  // the platform's code, passed on
  EXPECT_EQ(g_ticketSpy.calls, 1);
  EXPECT_EQ(g_ticketSpy.inputs,
            (std::vector<std::string>{"https://plm.example:443/quenda", "alice", "preferred", "OnPremise"}));
  EXPECT_EQ(ticket.Utf8(), "spy-ticket");
  EXPECT_EQ(second.Utf8(), "spy-second");
  // The spy's three outputs all begin with "spy-" and none of its inputs do, so one search is
  // enough to find any of them in the trace.
  for (const std::string& line : KorPlatformTesting::TraceLines()) EXPECT_EQ(line.find("spy-"), std::string::npos);

  // Without tenant data or security the platform is still asked, with empty texts.
  UseSession(boost::json::object{});
  g_ticketSpy = TicketAuthSpy{};
  g_ticketSpy.code = KOR_E_FAIL;
  EXPECT_EQ(Toolbox::GetTavrelLoginTicket(ticket, second), KOR_E_FAIL);
  // "preferred" is there even though the session is empty: it comes from the toolbox, while the
  // other three texts come from the session. The platform's failure code is passed on just as the
  // 7 was.
  EXPECT_EQ(g_ticketSpy.inputs, (std::vector<std::string>{"", "", "preferred", ""}));
}

}  // namespace

TEST_F(LoginTicketTest, AnAnswerLostForWantOfMemoryIsOutOfMemoryAndLeavesTheTicket) {
  // The answer arrived but could not be kept: that is no answer without a ticket.
  KorPlatformTesting::SetScriptedTransport([](const KorPlatformTesting::SentRequest&) {
    KorPlatformTesting::ScriptedAnswer answer;
    answer.body = R"({"lt":"LT-LOST"})";
    return answer;
  });
  // Set right before the call it is meant for, since it applies to the next answer. The scripted
  // body holds a good ticket, so the lost allocation alone can make the call fail.
  KorPlatformTesting::FailNextAnswerAllocation();
  KorUnicodeString ticket("kept");
  const KorHRESULT rc = Toolbox::GetLoginTicket("https://login.example", "svc", ticket);
  KorPlatformTesting::ClearScriptedTransport();
  // An empty body gives KOR_E_FAIL in the table of answers above. An answer that was lost must not
  // look like that one, so that a caller can tell a shortage of memory from a service that sent no
  // ticket.
  EXPECT_EQ(rc, KOR_E_OUTOFMEMORY);
  EXPECT_EQ(ticket.Utf8(), "kept");
}
