// kordq against kpi-sim over HTTPS: doctor's certificate facts for a host that verified, its
// warning for a certificate that expires soon, and for each kind of failed verification the cause
// and the advice only; kpi-sim's own TLS options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TlsTestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using std::chrono::hours;

// Upper bound on one kordq run. Past it, Kordq() reports status -1, which matches no expected
// status, so a hang shows as a failed check.
constexpr std::chrono::seconds kRunTimeout{60};

// A file that can't be opened yields an empty string, on which json::parse in the callers then
// throws.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// is replaced by exactly 0600.
void WritePrivate(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Runs the built kordq and kpi-sim as child processes. A skip in SetUp keeps the test body from
// running, so the bodies use temp_ without checking it for null.
class KordqTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KORDQ_BIN_DIR");
    if (!dir) GTEST_SKIP() << "KORDQ_BIN_DIR is not set";
    kordq_ = std::string(dir) + "/kordq";
    kpiSim_ = std::string(dir) + "/kpi-sim";
    if (::access(kordq_.c_str(), X_OK) != 0 || ::access(kpiSim_.c_str(), X_OK) != 0)
      GTEST_SKIP() << "kordq or kpi-sim is not built in " << dir;
    temp_ = std::make_unique<kpisim::PrivateDirectory>("kordq-e2e-tls");
  }

  // Starts kpi-sim (on-premise) with `extra`; false and a message when it did not announce itself.
  bool StartSimulator(TestProcess& sim, const fs::path& session, const std::vector<std::string>& extra,
                      std::string& base, std::string& error) {
    // Port 0 lets the system pick a free port, so the address is known only from the line kpi-sim
    // prints.
    std::vector<std::string> argv = {
        kpiSim_, "--port", "0", "--layout", "onpremise", "--incomplete", "0", "--session-out", session.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    TestProcess::Options options;
    options.argv = argv;
    if (!sim.Start(options, error)) return false;
    // The wait's own result is not used; the check of the output below decides whether the start
    // succeeded.
    sim.ReadUntil([&sim] { return sim.out.find('\n') != std::string::npos; }, std::chrono::seconds(30));
    const std::string prefix = "kpi-sim listening on ";
    // Both conditions are needed: the prefix alone could match a half-read line, and the URL would
    // then be cut short.
    if (sim.out.rfind(prefix, 0) != 0 || sim.out.find('\n') == std::string::npos) {
      error = "kpi-sim did not announce itself: " + sim.out + sim.err;
      return false;
    }
    base = sim.out.substr(prefix.size(), sim.out.find('\n') - prefix.size());
    return true;
  }

  struct Run {
    // Stays -1 when kordq did not start; a run that outlasts the time limit gives -1 too.
    int status = -1;
    std::string out, err;
  };
  // Puts --session ahead of `args`, so `args` may begin with a further global option such as
  // --json. A failed start is reported through `err` rather than by failing the test here.
  Run Kordq(const std::vector<std::string>& args, const fs::path& session) {
    std::vector<std::string> argv = {kordq_, "--session", session.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    TestProcess kordq;
    Run run;
    TestProcess::Options options;
    options.argv = argv;
    if (!kordq.Start(options, run.err)) return run;
    run.status = kordq.Wait(kRunTimeout).value_or(-1);
    // No exit status arrived in time, so the child is stopped before its output is copied; the
    // output still reaches the failure message.
    if (run.status == -1) kordq.Stop(std::chrono::seconds(1));
    run.out = kordq.out;
    run.err += kordq.err;
    return run;
  }

  std::string kordq_, kpiSim_;
  std::unique_ptr<kpisim::PrivateDirectory> temp_;
};

// A certificate request that fits the simulator's address. The URLs use an IP address, which a TLS
// client matches against the certificate's IP entries, not its DNS names. The validity period
// keeps its defaults for callers to change.
kpisim::CertificateRequest Loopback() {
  kpisim::CertificateRequest r;
  r.commonName = "127.0.0.1";
  r.dnsNames = {"localhost"};
  r.ipAddresses = {"127.0.0.1"};
  return r;
}

// Takes the session file kpi-sim writes through one change per case, runs doctor on the changed
// copy while that simulator is still up, and compares exit status and output.
TEST_F(KordqTlsTest, DoctorShowsTheCertificateOfAVerifiedHostAndTheCauseAndAdviceOfAFailedOne) {
  TestCertificates certs;
  kpisim::CertificateRequest soon = Loopback(), expired = Loopback(), misnamed;
  // The extra 12 hours keep the count of whole days at 10 while the test runs; exactly 240 hours
  // would drop to 9 days and some hours within moments.
  soon.notAfter = hours(24 * 10 + 12);
  // Both offsets lie in the past with the start before the end, so the period is well formed but
  // over.
  expired.notBefore = -hours(48);
  expired.notAfter = -hours(24);
  misnamed.commonName = "elsewhere.invalid";
  misnamed.dnsNames = {"elsewhere.invalid"};
  // Issues the certificate while the case table is being built. --tls-ca names the test authority,
  // so the cases that differ in name or date don't fail for an unknown authority instead.
  const auto serve = [&certs](const std::string& name, const kpisim::CertificateRequest& request) {
    const ServerFiles files = certs.Issue(name, request);
    return std::vector<std::string>{"--tls-cert", files.cert, "--tls-key", files.key, "--tls-ca", certs.CaFile()};
  };

  // What is done to the written session before kordq reads it: nothing, its whole "http" object
  // removed, or its loopback URLs switched to https.
  enum class Session { AsWritten, WithoutCaFile, SchemeToHttps };
  struct Case {
    const char* what;
    std::vector<std::string> simArgs;
    Session session;
    int status;
    // Substrings, so values that vary are cut off: "(in 36" accepts 364 as well as 365 days, and
    // the text stops before the port.
    std::vector<std::string> has;     // parts of standard output
    std::vector<std::string> hasNot;  // never in it
  } cases[] = {
      {"a private authority of the run, named in the session",
       {"--tls-self-signed"},
       Session::AsWritten,
       0,
       {"ok    TLS 127.0.0.1:",
        "  TLSv1.3, subject CN=127.0.0.1,O=kpi-sim, issuer CN=kpi-sim private CA,O=kpi-sim, expires ", "(in 36"},
       {"warn", "FAIL"}},
      {"a certificate that expires in ten days",
       serve("soon", soon),
       Session::AsWritten,
       0,
       {"warn  TLS 127.0.0.1:", "issuer CN=kordq test CA,O=kpi-sim", "(in 10 days)",
        "the certificate expires within 30 days: ask the service's administrators to renew it"},
       {"FAIL"}},
      {"an authority the session does not name",
       {"--tls-self-signed"},
       Session::WithoutCaFile,
       1,
       {"FAIL  GET https://127.0.0.1:", "unknown certificate authority",
        "set the session's \"http\": {\"caFile\": FILE} (or KOR_HTTP_CA_FILE) to that authority's certificate"},
       {"TLS 127.0.0.1", "TLSv1"}},
      {"a certificate for another name",
       serve("misnamed", misnamed),
       Session::AsWritten,
       1,
       {"the certificate names another host", "use the host name its certificate gives"},
       {"TLS 127.0.0.1", "TLSv1"}},
      {"an expired certificate",
       serve("expired", expired),
       Session::AsWritten,
       1,
       {"the server's certificate has expired", "ask the service's administrators to renew it"},
       {"TLS 127.0.0.1", "TLSv1"}},
      {"https to the port of a plain HTTP simulator",
       {},
       Session::SchemeToHttps,
       1,
       {"the server speaks plain HTTP on that port", "give its URL with http://"},
       {"TLS 127.0.0.1", "TLSv1"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path written = temp_->Path() / ("session-" + std::to_string(n) + ".json");
    // The increment comes with the second name, so both files of a case share a number:
    // session-0.json and used-0.json for the first.
    const fs::path used = temp_->Path() / ("used-" + std::to_string(n++) + ".json");
    TestProcess sim;
    std::string base, error;
    ASSERT_TRUE(StartSimulator(sim, written, c.simArgs, base, error)) << error;
    json::value session = json::parse(ReadFile(written));
    if (c.session == Session::WithoutCaFile) session.as_object().erase("http");
    std::string text = json::serialize(session);
    if (c.session == Session::SchemeToHttps) {
      // Stepping 5 passes the new "https", and a rewritten URL no longer matches the search. This
      // relies on Boost.JSON writing slashes unescaped.
      for (std::size_t at = 0; (at = text.find("http://127.0.0.1", at)) != std::string::npos; at += 5)
        text.replace(at, 4, "https");
    }
    WritePrivate(used, text);

    const Run run = Kordq({"doctor"}, used);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& part : c.has) EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    for (const std::string& part : c.hasNot)
      EXPECT_EQ(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    sim.Stop(std::chrono::seconds(10));
  }
}

TEST_F(KordqTlsTest, DoctorJsonCarriesTheCertificateFacts) {
  const fs::path session = temp_->Path() / "session.json";
  TestProcess sim;
  std::string base, error;
  ASSERT_TRUE(StartSimulator(sim, session, {"--tls-self-signed"}, base, error)) << error;
  const Run run = Kordq({"--json", "doctor"}, session);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json::value doc = json::parse(run.out);
  const json::array& tls = doc.at_pointer("/answer/tls").as_array();
  ASSERT_EQ(tls.size(), 1u) << run.out;  // one host, however many exchanges
  const json::object& host = tls[0].as_object();
  EXPECT_EQ(host.at("host").as_string(), base.substr(std::string("https://").size()));
  EXPECT_EQ(host.at("protocol").as_string(), "TLSv1.3");
  EXPECT_EQ(host.at("subject").as_string(), "CN=127.0.0.1,O=kpi-sim");
  EXPECT_EQ(host.at("issuer").as_string(), "CN=kpi-sim private CA,O=kpi-sim");
  // A lower bound, because whole days drop by one right after issue: 365 days less a few seconds
  // count as 364.
  EXPECT_GE(host.at("daysLeft").as_int64(), 364);
  EXPECT_FALSE(host.at("expiresSoon").as_bool());
  sim.Stop(std::chrono::seconds(10));
}

TEST_F(KordqTlsTest, SimulatorKeepsItsKeysPrivateAndRemovesThemWhenItEnds) {
  const fs::path session = temp_->Path() / "session.json";
  TestProcess sim;
  std::string base, error;
  ASSERT_TRUE(StartSimulator(sim, session, {"--tls-self-signed"}, base, error)) << error;
  EXPECT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
  const json::value doc = json::parse(ReadFile(session));
  const fs::path ca = std::string(doc.at_pointer("/http/caFile").as_string());
  // The simulator's key directory is found through the authority file the session names;
  // server-key.pem is expected beside it.
  const fs::path dir = ca.parent_path();
  // Checked while the simulator runs, so that the directory's absence at the end shows a removal
  // and not a wrong path.
  ASSERT_TRUE(fs::exists(ca));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits: a directory's 040700 becomes 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "server-key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Every URL of the session is an https one.
  const std::string text = ReadFile(session);
  EXPECT_EQ(text.find("http://"), std::string::npos) << text;
  sim.Stop(std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(dir)) << "the keys outlived the simulator";
}

TEST_F(KordqTlsTest, SimulatorRefusesIncompleteOrContradictoryTlsOptions) {
  TestCertificates certs;
  const ServerFiles files = certs.Issue("server", Loopback());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // 2 where the options themselves are incomplete or in conflict, 1 where they are well formed
    // but the key does not fit the certificate.
    int status;
    const char* says;
  } cases[] = {
      {"a certificate without its key", {"--tls-cert", files.cert}, 2, "--tls-cert and --tls-key go together"},
      {"a made certificate and a given one",
       {"--tls-self-signed", "--tls-cert", files.cert, "--tls-key", files.key},
       2,
       "exclude each other"},
      {"an authority without a certificate", {"--tls-ca", certs.CaFile()}, 2, "--tls-ca names the authority"},
      {"a key that is not the certificate's",
       {"--tls-cert", files.cert, "--tls-key", certs.Issue("other", Loopback()).key},
       1,
       "cannot serve HTTPS with the certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {
        kpiSim_, "--port", "0", "--layout", "onpremise", "--session-out", (temp_->Path() / "s.json").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TestProcess sim;
    TestProcess::Options options;
    options.argv = argv;
    std::string error;
    ASSERT_TRUE(sim.Start(options, error)) << error;
    // A simulator that accepted the options would keep serving past the 20 seconds, giving -1 and
    // failing here.
    EXPECT_EQ(sim.Wait(std::chrono::seconds(20)).value_or(-1), c.status) << sim.out << sim.err;
    EXPECT_NE(sim.err.find(c.says), std::string::npos) << sim.err;
    EXPECT_EQ(sim.out.find("listening"), std::string::npos);
  }
}

}  // namespace
