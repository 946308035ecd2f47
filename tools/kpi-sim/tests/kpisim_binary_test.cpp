// The built kpi-sim: its start-up line, its session file, its exit on signals, a port in use,
// a stop during an answer's delay, and its refusal of bad command lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "TestSupport.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim_test;
using namespace std::chrono_literals;

// kpi-sim started with `args`; killed and reaped if a failed assertion leaves it running.
std::unique_ptr<TestProcess> Spawn(const std::vector<std::string>& args) {
  auto process = std::make_unique<TestProcess>();
  std::vector<std::string> argv = {KPISIM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  TestProcess::Options options;
  options.argv = std::move(argv);
  std::string error;
  if (!process->Start(options, error)) ADD_FAILURE() << error;
  return process;
}

// Its first line on standard output, line feed included, once it has come or `timeout` passed.
std::string FirstLine(TestProcess& process, std::chrono::milliseconds timeout) {
  process.ReadUntil([&process] { return process.out.find('\n') != std::string::npos; }, timeout);
  return process.out.substr(0, process.out.find('\n') + 1);
}

// The port of a start-up line "kpi-sim listening on http://127.0.0.1:PORT\n", or 0 for another
// line. (By hand: GCC 12 warns inside <regex> when built with sanitizers.)
int AnnouncedPort(const std::string& line) {
  const std::string prefix = "kpi-sim listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 2 || line.back() != '\n') return 0;
  const std::string digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int port = std::stoi(digits);
  return port <= 65535 ? port : 0;
}

// Everything it writes on standard error until it closes it or `timeout` passes.
std::string WholeErr(TestProcess& process, std::chrono::milliseconds timeout) {
  process.ReadToEnd(timeout);
  return process.err;
}

TEST(Binary, AnnouncesItselfWritesTheSessionAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const fs::path session = dir.path() / "session.json";
    const auto child = Spawn({"--port", "0", "--layout", "cloud", "--session-out", session.string()});
    const std::string line = FirstLine(*child, 10s);
    const int port = AnnouncedPort(line);
    ASSERT_GT(port, 0) << "first line: '" << line << "' stderr: " << WholeErr(*child, 1s);

    struct stat st {};
    ASSERT_EQ(::stat(session.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json::value doc = Parse(ReadText(session));
    EXPECT_EQ(doc.at("tenant").at("ardentisUrl"),
              json::value("http://127.0.0.1:" + std::to_string(port) + "/Ardentis"));

    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto r = client.Get("/quenda/webapps/KPIs/assets/AdminPreferences.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    ASSERT_EQ(::kill(child->Pid(), sig), 0);
    EXPECT_EQ(child->Wait(10s), 0);
  }
}

// A replay directory holding a FIFO as a record: refused at once, in one line naming it, exit 2.
// Had the load waited on the FIFO, a stop would still have to end it.
TEST(Binary, ReplayRefusesAFifoAtOnceAndStaysStoppable) {
  TempDir dir;
  std::ofstream(dir.path() / "session.json") << "{}";
  std::ofstream(dir.path() / "000001.json") << "{\"method\":\"GET\",\"url\":\"http://127.0.0.1:1/a\"}";
  ASSERT_EQ(::mkfifo((dir.path() / "000002.json").c_str(), 0600), 0);
  const auto child = Spawn({"--port", "0", "--replay", dir.path().string(), "--session-out",
                            (dir.path().parent_path() / (dir.path().filename().string() + "-session.json")).string()});
  std::optional<int> status = child->Wait(10s);
  if (!status) {
    ADD_FAILURE() << "the load blocked on the FIFO";
    ::kill(child->Pid(), SIGTERM);
    status = child->Wait(5s);
    EXPECT_TRUE(status.has_value()) << "SIGTERM did not stop the load";
  }
  EXPECT_EQ(status, 2);
  const std::string err = WholeErr(*child, 5s);
  EXPECT_EQ(err.rfind("kpi-sim: " + (dir.path() / "000002.json").string() + " is a FIFO", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// A listening socket on a free loopback port; with SO_REUSEPORT when asked.
int Listener(bool reusePort, int& port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int yes = 1;
  if (reusePort) ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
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
  for (const Case c : {Case{"plain listener", false, false}, Case{"listener allowing port sharing", true, false},
                       Case{"another simulator", false, true}}) {
    SCOPED_TRACE(c.label);
    int port = 0;
    int holder = -1;
    std::unique_ptr<TestProcess> first;
    if (c.simulator) {
      first = Spawn({"--port", "0", "--layout", "onpremise", "--session-out", (dir.path() / "first.json").string()});
      const std::string line = FirstLine(*first, 10s);
      port = AnnouncedPort(line);
      ASSERT_GT(port, 0) << line;
    } else {
      holder = Listener(c.reusePort, port);
      ASSERT_GE(holder, 0);
    }
    const fs::path session = dir.path() / "second.json";
    const auto child =
        Spawn({"--port", std::to_string(port), "--layout", "onpremise", "--session-out", session.string()});
    const std::string err = WholeErr(*child, 10s);
    EXPECT_EQ(child->Wait(10s), 2);
    EXPECT_EQ(child->out, "");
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
  const auto child = Spawn(
      {"--port", "0", "--layout", "cloud", "--delay-ms", "60000", "--session-out", (dir.path() / "s.json").string()});
  const std::string line = FirstLine(*child, 10s);
  const int port = AnnouncedPort(line);
  ASSERT_GT(port, 0) << line;
  std::thread request([port] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    client.Get("/keyhall/login?action=get_auth_params");
  });
  std::this_thread::sleep_for(300ms);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child->Pid(), SIGTERM), 0);
  EXPECT_EQ(child->Wait(20s), 0);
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
  TempDir brokenData;
  fs::copy(kDataDir, brokenData.path(), fs::copy_options::recursive);
  std::ofstream(brokenData.path() / "metrics.json", std::ios::trunc) << "{";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* mentions;
  };
  const Case cases[] = {
      {"unknown layout", {"--layout", "moon", "--session-out", session}, "moon"},
      {"no layout", {"--session-out", session}, "layout"},
      {"no session file", {"--layout", "cloud"}, "session-out"},
      {"unknown option", {"--layout", "cloud", "--session-out", session, "--colour"}, "colour"},
      {"port out of range", {"--port", "70000", "--layout", "cloud", "--session-out", session}, "port"},
      {"negative polls", {"--incomplete", "-1", "--layout", "cloud", "--session-out", session}, "incomplete"},
      {"bad status", {"--fail-status", "42", "--layout", "cloud", "--session-out", session}, "fail-status"},
      {"relative drop", {"--drop", "morvakpi", "--layout", "cloud", "--session-out", session}, "drop"},
      {"missing data",
       {"--data", (dir.path() / "nothing").string(), "--layout", "cloud", "--session-out", session},
       "metrics.json"},
      {"broken data",
       {"--data", brokenData.path().string(), "--layout", "cloud", "--session-out", session},
       "metrics.json"},
      {"unwritable session",
       {"--layout", "cloud", "--session-out", (dir.path() / "no" / "s.json").string()},
       "session"},
      {"session path is a planted link", {"--layout", "cloud", "--session-out", planted.string()}, "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto child = Spawn(c.args);
    const std::string err = WholeErr(*child, 10s);
    const std::string out = child->out;
    EXPECT_EQ(child->Wait(10s), 2);
    EXPECT_EQ(out, "");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // exactly one line
    EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
  }
  EXPECT_EQ(ReadText(victim), "keep me\n");
}

}  // namespace
