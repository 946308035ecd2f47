// The session: tenant data, start-up arguments, security parameters and login tickets, from a
// session set in memory or read from the file named by KOR_SESSION.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "KorAdpPublicSecurityServices.h"
#include "KorPlatformTesting.h"
#include "KorSession.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTSGetArg.h"
#include "QelSysTenantData.h"
#include "TestSupport.h"

namespace {

// Gives each of the five tenant fields its own value, so a reader that mixed two of them up would
// be caught. The "future" member is unknown to the readers and shows that such a member does not
// stop a session from being set.
const char* const kFullSession = R"({
  "tenant": {"id": "OnPremise", "platformUrl": "http://127.0.0.1:9/platform", "loginServiceUrl": "http://127.0.0.1:9/keyhall",
             "tavrelUrl": "http://127.0.0.1:9/quenda", "ardentisUrl": "http://127.0.0.1:9/Ardentis"},
  "args": {"User": "alice", "Tk": "TK-123", "Url": "http://127.0.0.1:9/quenda", "tenant": "OnPremise"},
  "security": ["alice", "Org", "Space", "Role"],
  "loginTicketAuth": {"ticket": "LT-456", "second": "S2", "code": 1},
  "http": {"caFile": "/etc/ssl/ca.pem"},
  "future": {"ignored": [1, 2]}
})";

// Looks one argument up from position 0 and returns its text. The value starts as "previous", so a
// failed lookup that left its output alone would return that word and not the empty string the
// tests expect for an absent name.
std::string Arg(const char* name, KorHRESULT* rc = nullptr) {
  int position = 0;
  KorSysTSUnicodeString value("previous");
  const KorHRESULT code = QelSysTSGetArg(name, position, value);
  if (rc) *rc = code;
  // The position goes in as a variable the lookup could write to; it must come back unchanged.
  EXPECT_EQ(position, 0);
  return value.Utf8();
}

// A file in the test's temporary directory, removed at the end of the test.
class TempFile {
 public:
  // Creates the file under a unique name, writes the content, then sets the mode. The checks are
  // EXPECT ones because a fatal ASSERT contains a return that does not compile in a constructor.
  TempFile(const std::string& content, mode_t mode) {
    path_ = testing::TempDir() + "kor_session_XXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs a writable, zero-terminated
    // copy; the finished name is then copied back into path_.
    std::vector<char> name(path_.begin(), path_.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0);
    path_ = name.data();
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    // mkstemp creates the file for its owner alone. chmod then gives the exact mode asked for, as
    // the umask does not apply to it, and it comes after the write so that a read-only mode such
    // as 0400 cannot get in the way.
    EXPECT_EQ(::chmod(path_.c_str(), mode), 0);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Starts each test without KOR_SESSION and with the session forgotten, so that neither the
// caller's environment nor an earlier test can supply one, and puts the variable back afterwards.
class SessionTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The value is copied before unsetenv, because the pointer from getenv need not stay valid
    // once the environment changes.
    const char* old = std::getenv("KOR_SESSION");
    hadEnv_ = old != nullptr;
    if (old) oldEnv_ = old;
    ::unsetenv("KOR_SESSION");
    // Forgetting is not the same as clearing: after it, the next reader looks at KOR_SESSION
    // again, while a cleared session stays cleared.
    KorPlatformTesting::ForgetSession();
  }
  void TearDown() override {
    // Both steps run before the variable is restored, so no session of this test remains and a
    // later first use starts from the environment again.
    KorPlatformTesting::ClearSession();
    KorPlatformTesting::ForgetSession();
    if (hadEnv_)
      ::setenv("KOR_SESSION", oldEnv_.c_str(), 1);
    else
      ::unsetenv("KOR_SESSION");
    PlatformTest::TearDown();
  }

  // Points KOR_SESSION at `path` and reads the tenant data through it, capturing what the read
  // writes on standard error.
  std::string ReadThroughEnvironment(const std::string& path, QelSysTenantData& data, KorHRESULT& rc) {
    ::setenv("KOR_SESSION", path.c_str(), 1);
    // Without this the session that was read or set earlier would still answer, and the new path
    // would never be looked at.
    KorPlatformTesting::ForgetSession();
    // The file is read by the first reader that needs it, so the capture has to begin before that
    // call.
    testing::internal::CaptureStderr();
    rc = QelSysGetCurrentTenantData(data);
    KorUnicodeString a, b, c;
    QelSysGetLoginTicketAuth("", "", "", "", a, b, c);  // a second reader: the file is read once
    return testing::internal::GetCapturedStderr();
  }

 private:
  // Kept apart from the text because a variable set to an empty value and an unset one must be
  // restored differently.
  bool hadEnv_ = false;
  std::string oldEnv_;
};

}  // namespace

TEST_F(SessionTest, EveryReaderSeesTheSession) {
  ASSERT_EQ(KorPlatformTesting::SetSession(kFullSession), KOR_S_OK);

  // The two readers have the same signature, so one loop checks both. The data object is new on
  // each pass, so the second reader cannot pass on values left by the first.
  for (auto read : {QelSysGetCurrentTenantData, QelSysGetCurrentTenantDataNoCAS}) {
    QelSysTenantData data;
    EXPECT_EQ(read(data), KOR_S_OK);
    EXPECT_EQ(data.TenantId, "OnPremise");
    EXPECT_EQ(data.PlatformUrl, "http://127.0.0.1:9/platform");
    EXPECT_EQ(data.LoginServiceUrl, "http://127.0.0.1:9/keyhall");
    EXPECT_EQ(data.TavrelUrl, "http://127.0.0.1:9/quenda");
    EXPECT_EQ(data.ArdentisUrl, "http://127.0.0.1:9/Ardentis");
  }

  KorHRESULT rc;
  EXPECT_EQ(Arg("User", &rc), "alice");
  EXPECT_EQ(rc, KOR_S_OK);
  EXPECT_EQ(Arg("Tk"), "TK-123");
  EXPECT_EQ(Arg("Url"), "http://127.0.0.1:9/quenda");
  EXPECT_EQ(Arg("tenant"), "OnPremise");
  EXPECT_EQ(Arg("user", &rc), "");  // names are case-sensitive; an absent one reads as empty
  // The text alone cannot tell an absent argument from an empty one; the result code does.
  EXPECT_EQ(rc, KOR_E_FAIL);

  KorString first, second, third, fourth;
  // The elements of "security" are handed out by position, the first to the first output and so
  // on.
  EXPECT_EQ(KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth), KOR_S_OK);
  EXPECT_STREQ(first, "alice");
  EXPECT_STREQ(second, "Org");
  EXPECT_STREQ(third, "Space");
  EXPECT_STREQ(fourth, "Role");

  // The session has no member for the third output. It starts filled to show that the call empties
  // it.
  KorUnicodeString ticket, out2, out3("dropped");
  EXPECT_EQ(QelSysGetLoginTicketAuth("http://x", "alice", "preferred", "OnPremise", ticket, out2, out3), 1);
  EXPECT_EQ(ticket, "LT-456");
  EXPECT_EQ(out2, "S2");
  EXPECT_TRUE(out3.IsEmpty());

  EXPECT_EQ(KorSessionHttpCAFile(), "/etc/ssl/ca.pem");
}

TEST_F(SessionTest, PartialMembersReadAsEmptyAndCodesPassThrough) {
  // 2147500037 is 0x80004005. It does not fit a signed 32-bit number and becomes -2147467259
  // there, the value of KOR_E_FAIL that the ticket call below must return.
  ASSERT_EQ(KorPlatformTesting::SetSession(R"({"tenant": {"id": "Cloud1"}, "security": ["bob", "Org"],
      "loginTicketAuth": {"ticket": "T", "code": 2147500037}})"),
            KOR_S_OK);
  QelSysTenantData data;
  data.TavrelUrl = "stale";
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_S_OK);
  EXPECT_EQ(data.TenantId, "Cloud1");
  // A successful read sets the fields the session leaves out to empty, so a caller that reuses an
  // object does not keep the old address.
  EXPECT_TRUE(data.TavrelUrl.IsEmpty());

  // Two elements are enough for success. The two outputs that have no element start as "stale" and
  // must be emptied.
  KorString first, second, third("stale"), fourth("stale");
  EXPECT_EQ(KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth), KOR_S_OK);
  EXPECT_STREQ(first, "bob");
  EXPECT_STREQ(second, "Org");
  EXPECT_STREQ(third, "");
  EXPECT_STREQ(fourth, "");

  // The code is handed back as given, here a failure written in its unsigned form.
  KorUnicodeString ticket, out2("stale"), out3;
  // A failing code does not hold back the strings: the ticket is filled in even though the call
  // returns a failure.
  EXPECT_EQ(QelSysGetLoginTicketAuth("", "", "", "", ticket, out2, out3), KOR_E_FAIL);
  EXPECT_EQ(ticket, "T");
  EXPECT_TRUE(out2.IsEmpty());

  // The same kind of code in its signed form: -2147024809 is 0x80070057, the value of
  // KOR_E_INVALIDARG. Both spellings are accepted.
  ASSERT_EQ(KorPlatformTesting::SetSession(R"({"loginTicketAuth": {"ticket": "T2", "code": -2147024809}})"), KOR_S_OK);
  EXPECT_EQ(QelSysGetLoginTicketAuth("", "", "", "", ticket, out2, out3), KOR_E_INVALIDARG);
  ASSERT_EQ(KorPlatformTesting::SetSession(R"({"loginTicketAuth": {}})"), KOR_S_OK);
  EXPECT_EQ(QelSysGetLoginTicketAuth("", "", "", "", ticket, out2, out3), KOR_S_OK);  // code defaults to 0
  // The ticket still held "T2" from the call before, so this shows that a missing "ticket" member
  // empties the output.
  EXPECT_TRUE(ticket.IsEmpty());
  EXPECT_EQ(Arg("User"), "");  // no "args"
  EXPECT_EQ(KorSessionHttpCAFile(), "");
}

TEST_F(SessionTest, WithoutASessionReadersFail) {
  // A session is set first, so the failures below come from clearing it and not from one never
  // having been there.
  ASSERT_EQ(KorPlatformTesting::SetSession(kFullSession), KOR_S_OK);
  KorPlatformTesting::ClearSession();

  QelSysTenantData data;
  data.TenantId = "untouched";
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_E_FAIL);
  EXPECT_EQ(QelSysGetCurrentTenantDataNoCAS(data), KOR_E_FAIL);
  // On failure the tenant readers leave the caller's object as it was, unlike a successful read,
  // which empties the fields that are absent.
  EXPECT_EQ(data.TenantId, "untouched");

  KorHRESULT rc;
  EXPECT_EQ(Arg("User", &rc), "");
  EXPECT_EQ(rc, KOR_E_FAIL);

  KorString first("x"), second("x"), third("x"), fourth("x");
  EXPECT_EQ(KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth), KOR_E_FAIL);
  // The security parameters behave differently from the tenant data: their outputs are emptied
  // even when the call fails.
  EXPECT_TRUE(first.IsEmpty() && second.IsEmpty() && third.IsEmpty() && fourth.IsEmpty());

  KorUnicodeString ticket("untouched"), out2, out3;
  EXPECT_EQ(QelSysGetLoginTicketAuth("", "", "", "", ticket, out2, out3), KOR_E_FAIL);
  // A failed ticket call leaves the ticket alone, so a caller has to look at the result code
  // before using it.
  EXPECT_EQ(ticket, "untouched");

  // A session without "tenant" is a session, but has no tenant data.
  ASSERT_EQ(KorPlatformTesting::SetSession(R"({"args": {"User": "u"}})"), KOR_S_OK);
  // The failure is the tenant reader's alone; the arguments of the same session can still be read.
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_E_FAIL);
  EXPECT_EQ(Arg("User"), "u");
}

TEST_F(SessionTest, AnInvalidSessionIsNoSessionAtAll) {
  struct Case {
    const char* json;
    const char* reasonNames;  // the reason must mention this
  };
  // Covers broken JSON, a top level that is no object, and members of the wrong type, null
  // included. The two whole-number codes lie one step outside the accepted range: 4294967296 is
  // one above the largest unsigned 32-bit value, and -2147483649 is one below the smallest signed
  // one. A fifth "security" element is refused, not dropped.
  const Case cases[] = {
      {"{\"tenant\": {\"id\": \"x\"}", "JSON"},
      {"[]", "object"},
      {"", "JSON"},
      {R"({"tenant": "OnPremise"})", "\"tenant\""},
      {R"({"tenant": {"id": 5}})", "\"tenant.id\""},
      {R"({"tenant": {"tavrelUrl": null}})", "\"tenant.tavrelUrl\""},
      {R"({"args": ["User", "u"]})", "\"args\""},
      {R"({"args": {"User": "u", "Tk": 1}})", "\"args.Tk\""},
      {R"({"security": "alice"})", "\"security\""},
      {R"({"security": ["a", "b", "c", "d", "e"]})", "\"security\""},
      {R"({"security": ["a", 2]})", "element 2"},
      {R"({"loginTicketAuth": {"ticket": ["t"]}})", "\"loginTicketAuth.ticket\""},
      {R"({"loginTicketAuth": {"code": "0"}})", "\"loginTicketAuth.code\""},
      {R"({"loginTicketAuth": {"code": 1.5}})", "\"loginTicketAuth.code\""},
      {R"({"loginTicketAuth": {"code": 4294967296}})", "\"loginTicketAuth.code\""},
      {R"({"loginTicketAuth": {"code": -2147483649}})", "\"loginTicketAuth.code\""},
      {R"({"http": {"caFile": false}})", "\"http.caFile\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A good session is set before each bad one, so that the checks below can show it does not
    // survive the failed call.
    ASSERT_EQ(KorPlatformTesting::SetSession(kFullSession), KOR_S_OK);
    std::string reason;
    EXPECT_EQ(KorSessionSetJSON(c.json, &reason), KOR_E_INVALIDDATA);
    // A fragment of the reason is enough here; the next test compares whole texts.
    EXPECT_NE(reason.find(c.reasonNames), std::string::npos) << reason;
    QelSysTenantData data;
    EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_E_FAIL);  // the earlier session is gone too
    EXPECT_EQ(Arg("User"), "");
  }
}

// The reason names the member exactly; with several wrong members, the first in the order
// tenant, args, security, loginTicketAuth, http is the one named, wherever it stands.
TEST_F(SessionTest, TheReasonNamesTheWrongMemberExactly) {
  struct Case {
    const char* json;
    const char* reason;
  };
  // The cases with numbers for members list them in reverse order and then drop the one that was
  // reported: with all five wrong "tenant" is named, without it "args", then "security", then
  // "loginTicketAuth". A zero, negative, fractional or quoted maxBodyBytes gives one and the same
  // text. Inside "http", caFile is checked before maxBodyBytes.
  const Case cases[] = {
      {R"({"loginTicketAuth": "LT-1"})", "member \"loginTicketAuth\" is not an object"},
      {R"({"loginTicketAuth": {"second": 2}})", "member \"loginTicketAuth.second\" is not a string"},
      {R"({"http": []})", "member \"http\" is not an object"},
      {R"({"http": {"maxBodyBytes": 0}})", "member \"http.maxBodyBytes\" is not a whole number above 0"},
      {R"({"http": {"maxBodyBytes": -4096}})", "member \"http.maxBodyBytes\" is not a whole number above 0"},
      {R"({"http": {"maxBodyBytes": 1.5}})", "member \"http.maxBodyBytes\" is not a whole number above 0"},
      {R"({"http": {"maxBodyBytes": "4096"}})", "member \"http.maxBodyBytes\" is not a whole number above 0"},
      {R"({"http": {"caFile": 1, "maxBodyBytes": 0}})", "member \"http.caFile\" is not a string"},
      {R"({"security": ["a", "b", "c", "d", "e"]})", "member \"security\" has more than four elements"},
      {R"({"http": 1, "loginTicketAuth": 2, "security": 3, "args": 4, "tenant": 5})",
       "member \"tenant\" is not an object"},
      {R"({"http": 1, "loginTicketAuth": 2, "security": 3, "args": 4})", "member \"args\" is not an object"},
      {R"({"http": 1, "loginTicketAuth": 2, "security": 3})", "member \"security\" is not an array"},
      {R"({"http": 1, "loginTicketAuth": 2})", "member \"loginTicketAuth\" is not an object"},
      {R"({"tenant": {"id": "x", "platformUrl": 1}, "args": {"User": 2}})",
       "member \"tenant.platformUrl\" is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string reason;
    EXPECT_EQ(KorSessionSetJSON(c.json, &reason), KOR_E_INVALIDDATA);
    EXPECT_EQ(reason, c.reason);
  }
  // Every member of the right shape, a bound among them: a session.
  std::string reason;
  // An empty object and an empty array have the right shape, and the code may exceed 2147483647,
  // the largest signed 32-bit value. The reason is printed if the call fails unexpectedly.
  EXPECT_EQ(
      KorSessionSetJSON(R"({"tenant": {"id": "T"}, "args": {}, "security": [], "loginTicketAuth": {"code": 2147500037},
                                  "http": {"maxBodyBytes": 4096}})",
                        &reason),
      KOR_S_OK)
      << reason;
  QelSysTenantData data;
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_S_OK);
  EXPECT_EQ(data.TenantId, "T");
}

TEST_F(SessionTest, TheEnvironmentFileIsReadOnceOnFirstUse) {
  // The session holds tickets, so the file needs mode 0600: a wider mode would bring a warning on
  // standard error, where the next check expects nothing.
  TempFile file(kFullSession, 0600);
  QelSysTenantData data;
  KorHRESULT rc;
  // The empty text also shows that the unknown member "future" is not reported on standard error.
  EXPECT_EQ(ReadThroughEnvironment(file.Path(), data, rc), "");
  EXPECT_EQ(rc, KOR_S_OK);
  EXPECT_EQ(data.TavrelUrl, "http://127.0.0.1:9/quenda");

  // Neither a changed file nor a changed variable is read again.
  std::ofstream(file.Path(), std::ios::trunc) << R"({"tenant": {"id": "changed"}})";
  // This file must exist until the end of the test, because it is loaded explicitly further down.
  TempFile other(R"({"tenant": {"id": "other"}})", 0600);
  ::setenv("KOR_SESSION", other.Path().c_str(), 1);
  // Reading again would give "changed" or "other"; the first content has to stay in force.
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_S_OK);
  EXPECT_EQ(data.TenantId, "OnPremise");

  // A session cleared by the host stays cleared although KOR_SESSION names a file.
  KorSessionClear();
  // Clearing counts as a decision by the host, so this reader does not fall back to the
  // environment.
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_E_FAIL);
  // LoadFile replaces it explicitly.
  EXPECT_EQ(KorSessionLoadFile(other.Path().c_str()), KOR_S_OK);
  EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_S_OK);
  EXPECT_EQ(data.TenantId, "other");
}

TEST_F(SessionTest, ABadFileGivesOneLineAndNoSession) {
  struct Case {
    std::string content;
    const char* reasonPart;
  };
  // The first two do not parse, the third parses to something that is no object, and the last has
  // a good "tenant" next to a bad "security", which is enough to reject the whole file.
  const Case cases[] = {
      {"{\"tenant\": {\"id\": \"x\"},", "not valid JSON"},
      {"tenant=OnPremise", "not valid JSON"},
      {"\"just a string\"", "not a JSON object"},
      {R"({"tenant": {"id": "x"}, "security": {"user": "a"}})", "member \"security\" is not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TempFile file(c.content, 0600);
    QelSysTenantData data;
    KorHRESULT rc;
    const std::string err = ReadThroughEnvironment(file.Path(), data, rc);
    // The reader itself reports just a general failure; what was wrong with the file is told on
    // standard error.
    EXPECT_EQ(rc, KOR_E_FAIL);
    const std::string prefix = "kor: session file " + file.Path() + ": ";
    // A search with rfind from position 0 can match nowhere but at the start, so this tests for a
    // prefix.
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_NE(err.find(c.reasonPart), std::string::npos) << err;
    // The helper calls two readers, and the failure must still be reported once: a failed read is
    // not tried again by the second one.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
  }

  // A file that cannot be opened, or is not a regular file, is reported the same way.
  for (const std::string& path : {testing::TempDir() + "kor_session_missing_file", testing::TempDir()}) {
    SCOPED_TRACE(path);
    QelSysTenantData data;
    KorHRESULT rc;
    // The first path does not exist, while the second is a directory, which exists but is no
    // regular file.
    const std::string err = ReadThroughEnvironment(path, data, rc);
    EXPECT_EQ(rc, KOR_E_FAIL);
    EXPECT_EQ(err.rfind("kor: session file " + path + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }

  // Asked for the reason, LoadFile hands it over instead of printing it.
  TempFile bad("[1,", 0600);
  std::string reason;
  testing::internal::CaptureStderr();
  // LoadFile tells the cases apart by its code: bad content is KOR_E_INVALIDDATA and an absent
  // file KOR_E_NOTFOUND, where the tenant reader gave KOR_E_FAIL for both kinds.
  EXPECT_EQ(KorSessionLoadFile(bad.Path().c_str(), &reason), KOR_E_INVALIDDATA);
  EXPECT_EQ(KorSessionLoadFile((testing::TempDir() + "kor_session_missing_file").c_str(), &reason), KOR_E_NOTFOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
}

TEST_F(SessionTest, ATicketInAFileOthersCanReadIsWarnedAboutWithoutTheTicket) {
  struct Case {
    const char* content;
    mode_t mode;
    bool warned;
  };
  // The warning needs a ticket that is not empty and a mode that gives something to group or
  // others: 0644 and 0640 let them read, and 0602 counts too although it only lets others write.
  // 0600 and 0400 give them nothing, and the last file is open to others but holds no ticket.
  const Case cases[] = {
      {R"({"args": {"Tk": "SECRET-ARG-TICKET"}})", 0644, true},
      {R"({"loginTicketAuth": {"ticket": "SECRET-AUTH-TICKET"}})", 0640, true},
      {R"({"loginTicketAuth": {"ticket": "SECRET-AUTH-TICKET"}})", 0602, true},
      {R"({"args": {"Tk": "SECRET-ARG-TICKET"}})", 0600, false},
      {R"({"args": {"Tk": "SECRET-ARG-TICKET"}})", 0400, false},
      {R"({"args": {"User": "alice"}, "loginTicketAuth": {"ticket": ""}})", 0644, false},
  };
  for (const Case& c : cases) {
    // The mode is printed in octal, as in the table; in decimal 0644 would appear as 420.
    SCOPED_TRACE(testing::Message() << c.content << " mode " << std::oct << c.mode);
    TempFile file(c.content, c.mode);
    QelSysTenantData data;
    KorHRESULT rc;
    const std::string err = ReadThroughEnvironment(file.Path(), data, rc);
    if (c.warned) {
      EXPECT_NE(err.find(file.Path()), std::string::npos) << err;
      EXPECT_NE(err.find("chmod 600"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // Both ticket texts begin with SECRET, so this one search covers them, and it runs for the
    // quiet cases as well.
    EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
    // The session is read all the same.
    KorUnicodeString ticket, out2, out3;
    // Codes of 0 and above are successes. None of these files sets "code", so a file with
    // "loginTicketAuth" gives 0, even with an empty ticket, and a file without it gives a failure.
    // Both sides of the comparison must agree.
    EXPECT_EQ(QelSysGetLoginTicketAuth("", "", "", "", ticket, out2, out3) >= 0,
              std::string(c.content).find("loginTicketAuth") != std::string::npos);
  }
}

TEST_F(SessionTest, HostArgumentsAddToAndOverrideTheSessionArguments) {
  ASSERT_EQ(KorPlatformTesting::SetSession(R"({"args": {"User": "alice", "Tk": "from-session", "Url": "u1"}})"),
            KOR_S_OK);
  // Read from left to right: -Tk takes "from-host", "stray" stands where a name is due but has no
  // dash and is passed over, -Extra takes "-x", -tenant takes "OnPremise", and -Last has nothing
  // after it.
  KorSessionSetHostArgs({"-Tk", "from-host", "stray", "-Extra", "-x", "-tenant", "OnPremise", "-Last"});
  KorHRESULT rc;
  EXPECT_EQ(Arg("User"), "alice");
  EXPECT_EQ(Arg("Tk"), "from-host");
  EXPECT_EQ(Arg("Url"), "u1");
  EXPECT_EQ(Arg("Extra"), "-x");  // a value may begin with a dash
  EXPECT_EQ(Arg("tenant"), "OnPremise");
  EXPECT_EQ(Arg("Last", &rc), "");  // present without a value
  EXPECT_EQ(rc, KOR_S_OK);
  EXPECT_EQ(Arg("stray", &rc), "");
  EXPECT_EQ(rc, KOR_E_FAIL);

  // The position says where the search starts; the variable is left as the caller set it.
  // List: User, Tk, Url, Extra, tenant, Last.
  int position = 1;
  KorSysTSUnicodeString value;
  // User is at index 0, so a search from 1 misses it, while Tk at index 1 is still found.
  EXPECT_EQ(QelSysTSGetArg("User", position, value), KOR_E_FAIL);
  EXPECT_EQ(QelSysTSGetArg("Tk", position, value), KOR_S_OK);
  EXPECT_EQ(value, "from-host");
  EXPECT_EQ(position, 1);
  position = -5;
  // A negative position starts the search at the beginning of the list.
  EXPECT_EQ(QelSysTSGetArg("User", position, value), KOR_S_OK);
  EXPECT_EQ(QelSysTSGetArg(nullptr, position, value), KOR_E_INVALIDARG);
  // The value still held "alice" from the call before; a null name empties it as well as failing.
  EXPECT_TRUE(value.IsEmpty());

  // Host arguments stand without a session; Reset drops them.
  KorPlatformTesting::ClearSession();
  EXPECT_EQ(Arg("Tk"), "from-host");
  // User came from the session alone and goes with it, while Tk is still supplied by the host.
  EXPECT_EQ(Arg("User"), "");
  KorPlatformTesting::Reset();
  EXPECT_EQ(Arg("Tk", &rc), "");
  EXPECT_EQ(rc, KOR_E_FAIL);
}

// A session file name that stands for a FIFO, a device or something far too large is refused
// at once, without waiting for a writer and without reading it.
TEST_F(SessionTest, OnlyARegularFileOfSensibleSizeIsRead) {
  // The directory has a fixed name apart from the process id, which keeps runs at the same time
  // from using each other's files.
  const std::string dir = testing::TempDir() + "kor_session_special_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/pipe";
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and
  // nothing here does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir + "/large.json";
  const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 16 << 20 is 16777216, so the file is one byte longer than 16 MiB. Extending it this way needs
  // no data to be written.
  ASSERT_EQ(::ftruncate(fd, (off_t{16} << 20) + 1), 0);  // sparse
  ::close(fd);

  // Reading /dev/zero would never reach an end and the FIFO could block, so these must be turned
  // down by kind; the large file is a regular one and is turned down by size.
  struct Case {
    std::string path;
    KorHRESULT want;
    const char* reasonPart;
  } const cases[] = {
      {fifo, KOR_E_INVALIDDATA, "not a regular file"},
      {"/dev/zero", KOR_E_INVALIDDATA, "not a regular file"},
      {dir, KOR_E_INVALIDDATA, "not a regular file"},
      {large, KOR_E_INVALIDDATA, "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reason;
    // The load runs on its own thread so that the test can put a limit on it. The lambda refers to
    // `reason` and `c`, which outlive it because the future is waited for within this pass.
    auto load = std::async(std::launch::async, [&] { return KorSessionLoadFile(c.path.c_str(), &reason); });
    // Thirty seconds is the limit for a stuck read; a prompt refusal ends the wait at once.
    const bool prompt = load.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!prompt) {
      // Release a reader that waits on the FIFO, so that the test fails instead of hanging.
      // (The writer goes at once: the reader's open still returns, and its read then ends.)
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK, opening a FIFO for writing fails when nobody is reading it, so there may
      // be no descriptor to close.
      if (writer >= 0) ::close(writer);
      load.wait();
    }
    EXPECT_TRUE(prompt) << "the read blocked";
    // get() also makes sure that the loading thread has finished before `reason` is read on the
    // next line.
    EXPECT_EQ(load.get(), c.want);
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    QelSysTenantData data;
    EXPECT_EQ(QelSysGetCurrentTenantData(data), KOR_E_FAIL);
  }
  std::filesystem::remove_all(dir);
}

// A member no reader takes is read past with a warning naming the nearest known one; "args" is an
// open map, so there only a name that differs from one the library reads by letter case is one.
TEST_F(SessionTest, AnUnknownMemberIsWarnedAboutWithTheNearestKnownName) {
  struct Case {
    const char* name;
    const char* session;
    std::vector<std::string> warnings;
  };
  // Outside "args" a near spelling or another letter case brings a suggestion, and a name near
  // nothing brings the list of known ones. Within "args" the name "URL" is reported because it
  // equals Url but for its case, whereas "Urls" is left alone.
  const std::vector<Case> cases = {
      {"every member known",
       R"({"tenant":{"id":"A","platformUrl":""},"args":{"Url":"u","Tk":"t-123456","User":"u",
        "tenant":"A"},"security":[],"loginTicketAuth":{"ticket":"x","second":"y","code":0},
        "http":{"caFile":"/ca.pem","maxBodyBytes":5}})",
       {}},
      {"a misspelt member of http",
       R"({"http":{"caFle":"/ca.pem"}})",
       {"http.caFle: unknown member; did you mean caFile?"}},
      {"a misspelt top-level member", R"({"tennant":{"id":"A"}})", {"tennant: unknown member; did you mean tenant?"}},
      {"letter case at the top", R"({"Tenant":{"id":"A"}})", {"Tenant: unknown member; did you mean tenant?"}},
      {"a misspelt tenant member",
       R"({"tenant":{"id":"A","platformURL":"x"}})",
       {"tenant.platformURL: unknown member; did you mean platformUrl?"}},
      {"a misspelt ticket member",
       R"({"loginTicketAuth":{"tikcet":"x"}})",
       {"loginTicketAuth.tikcet: unknown member; did you mean ticket?"}},
      {"nothing near",
       R"({"http":{"proxy":"x"}})",
       {"http.proxy: unknown member; the known ones are caFile, maxBodyBytes"}},
      {"an argument in another case",
       R"({"args":{"URL":"x","tk":"y"}})",
       {"args.URL: no start-up argument is read by that name; did you mean Url? (their names are compared with "
        "their letter case)",
        "args.tk: no start-up argument is read by that name; did you mean Tk? (their names are compared with their "
        "letter case)"}},
      // A host may read arguments of its own, and a near spelling may be one of them.
      {"other arguments", R"({"args":{"Urls":"x","Theme":"dark","Tenant2":"z"}})", {}},
      {"several, in document order",
       R"({"zzz":1,"http":{"cafile":"x"},"args":{"user":"u"}})",
       {"zzz: unknown member; the known ones are tenant, args, security, loginTicketAuth, http",
        "http.cafile: unknown member; did you mean caFile?",
        "args.user: no start-up argument is read by that name; did you mean User? (their names are compared with "
        "their letter case)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Unknown members do not make the call fail; they show up only in the warnings.
    ASSERT_EQ(KorSessionSetJSON(c.session, &error), KOR_S_OK) << error;
    // The list starts with an entry of its own, so the comparison fails if the call appends and
    // does not replace.
    std::vector<std::string> warnings = {"left over"};
    EXPECT_EQ(KorSessionWarnings(warnings), KOR_S_OK);
    // The order counts too: the last case expects zzz, http, args, as in the text, and not the
    // fixed order in which wrong members are reported.
    EXPECT_EQ(warnings, c.warnings);
  }
  // The session is read whole all the same: the member it meant is simply not set.
  ASSERT_EQ(KorSessionSetJSON(R"({"http":{"caFle":"/ca.pem"}})"), KOR_S_OK);
  EXPECT_EQ(KorSessionHttpCAFile(), "");
  KorSessionClear();
  std::vector<std::string> none = {"left over"};
  // Clearing the session drops its warnings. Asking for them without a session succeeds with an
  // empty list, where the other readers fail.
  EXPECT_EQ(KorSessionWarnings(none), KOR_S_OK);
  EXPECT_TRUE(none.empty());
}

TEST_F(SessionTest, TheWarningsAreTracedWhenTheSessionIsRead) {
  // The mode is kept so that it can be put back at the end and later tests find the trace as it
  // was.
  const KorTraMode before = KorSessionTrace().GetMode();
  KorSessionTrace().SetMode(KorTraMode_On);
  KorPlatformTesting::CaptureTrace(true);
  KorPlatformTesting::ClearTrace();
  TempFile file(R"({"http":{"caFle":"/ca.pem"}})", 0600);
  // What the load writes on standard error is taken and thrown away; this test looks at the trace
  // alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(KorSessionLoadFile(file.Path().c_str()), KOR_S_OK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(KorSessionSetJSON(R"({"args":{"URL":"x"}})"), KOR_S_OK);
  // The lines are copied, and capture and mode are restored, before the first ASSERT, because a
  // failing ASSERT leaves the test at once and would skip the restoring.
  const std::vector<std::string> lines = KorPlatformTesting::TraceLines();
  KorPlatformTesting::CaptureTrace(false);
  KorSessionTrace().SetMode(before);
  // One line comes from each read. A session from a file is named with its path, one set from text
  // is just "session".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[W] session file " + file.Path() + ": http.caFle: unknown member; did you mean caFile?"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[W] session: args.URL: no start-up argument is read by that name; did you mean Url?"),
            std::string::npos)
      << lines[1];
}
