// The session the simulator writes: each layout, fresh tickets, and a file only its owner can
// read that is never written through a link or into another user's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Session.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;
using namespace std::chrono_literals;

TEST(SessionDoc, DescribesEachLayout) {
  const Tickets t = Tickets::Random();
  const std::string base = "http://127.0.0.1:5555";
  struct Case {
    Layout layout;
    const char* tenant;
    std::string ardentis;
  };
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
  // 32 lower-case hex digits (checked by hand: GCC 12 warns inside <regex> here, built with sanitizers).
  const auto hex = [](const std::string& t) {
    return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  for (const std::string* t : {&a.startup, &a.platform, &a.login}) EXPECT_TRUE(hex(*t)) << *t;
  EXPECT_EQ((std::set<std::string>{a.startup, a.platform, a.login, b.startup, b.platform, b.login}).size(), 6u);
  EXPECT_TRUE(a.IsServerTicket(a.startup));
  EXPECT_TRUE(a.IsServerTicket(a.platform));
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
    std::ofstream(target, std::ios::trunc) << victimText;
    const fs::path path = dir.path() / (std::string("session-") + std::to_string(&c - cases.data()) + ".json");
    c.plant(path);
    std::string error;
    EXPECT_FALSE(WriteSessionFile(path, "{\"ticket\":\"secret\"}\n", error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_EQ(ReadText(target), victimText);
    EXPECT_FALSE(fs::exists(dir.path() / "would-be-created"));
    // Nothing else was left in the directory either (no stray temporary file).
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().string().find(".json."), std::string::npos) << entry.path();
    }
  }
}

TEST(SessionDoc, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  const fs::path file = dir.path() / "theirs.json";
  std::ofstream(file) << "theirs\n";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(WriteSessionFile(file, "{}\n", error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_EQ(ReadText(file), "theirs\n");
}

TEST(SessionDoc, FileIsWrittenOwnerOnlyEvenOverAWiderFile) {
  TempDir dir;
  const fs::path file = dir.path() / "session.json";
  { std::ofstream(file) << "old content that is longer than the new one .................................."; }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // A second name for the old file keeps the old content: the old file is replaced, not rewritten.
  const fs::path other = dir.path() / "other-name";
  fs::create_hard_link(file, other);
  std::string error;
  ASSERT_TRUE(WriteSessionFile(file, "{\"a\":1}\n", error)) << error;
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadText(file), "{\"a\":1}\n");
  EXPECT_EQ(ReadText(other).rfind("old content", 0), 0u);
  // Twice in a row works (the README's commands may be run again).
  ASSERT_TRUE(WriteSessionFile(file, "{\"a\":2}\n", error)) << error;
  EXPECT_EQ(ReadText(file), "{\"a\":2}\n");

  EXPECT_FALSE(WriteSessionFile(dir.path() / "no-such-dir" / "s.json", "x", error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos);
}

}  // namespace
