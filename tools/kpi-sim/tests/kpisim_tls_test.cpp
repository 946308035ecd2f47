// The simulator over HTTPS: its certificates, the addresses it hands out, the session's CA file,
// and its fault and replay options inside TLS.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "Certificates.h"
#include "Fixtures.h"
#include "Recording.h"
#include "Session.h"
#include "Simulator.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;

constexpr const char* kContext = "ctx::KPIEngineer.CompanyA.CommonSpace";

Options TlsOptions(const SelfSignedFiles& files) {
  Options options;
  options.tlsCertFile = files.CertFile();
  options.tlsKeyFile = files.KeyFile();
  options.tlsCaFile = files.CaFile();
  return options;
}

std::unique_ptr<httplib::SSLClient> TrustingClient(const Simulator& sim, const SelfSignedFiles& files) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", sim.Port());
  client->set_ca_cert_path(files.CaFile().c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(5);
  client->set_read_timeout(5);
  return client;
}

TEST(Tls, SelfSignedFilesArePrivateAndGoWithTheObject) {
  std::filesystem::path dir;
  {
    const SelfSignedFiles files;
    dir = std::filesystem::path(files.KeyFile()).parent_path();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(files.KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadText(files.CaFile()).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(ReadText(files.KeyFile()).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    // The authority's key stays in memory: the directory holds one key only.
    int keys = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      keys += ReadText(entry.path()).find("PRIVATE KEY") != std::string::npos ? 1 : 0;
    EXPECT_EQ(keys, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Tls, ServesVerifiedHttpsAndHandsOutHttpsAddresses) {
  const SelfSignedFiles files;
  Simulator sim(TlsOptions(files), Fixtures::Load(kDataDir), Tickets::Random());
  sim.Start();
  EXPECT_EQ(sim.BaseUrl(), "https://127.0.0.1:" + std::to_string(sim.Port()));

  const auto client = TrustingClient(sim, files);
  const httplib::Headers context{{"SecurityContext", kContext}};
  const auto best = client->Get(
      "/ZandorController/Core/KPICoreWebService?processorName=GetBestZandor&type=NonRecurrentCall"
      "&requestID=r1",
      context);
  ASSERT_TRUE(best) << httplib::to_string(best.error());
  EXPECT_EQ(best->status, 200);
  EXPECT_EQ(best->body, "{\"serverName\":\"https:\\/\\/127.0.0.1:" + std::to_string(sim.Port()) + "\"}");
  const auto prefs = client->Get("/quenda/webapps/KPIs/assets/AdminPreferences.json");
  ASSERT_TRUE(prefs);
  EXPECT_NE(prefs->body.find(sim.BaseUrl()), std::string::npos);

  const json::value session = Parse(sim.Session());
  EXPECT_EQ(session.at_pointer("/http/caFile").as_string(), files.CaFile());
  EXPECT_EQ(session.at_pointer("/tenant/platformUrl").as_string(), sim.BaseUrl() + "/platform");
  EXPECT_EQ(session.at_pointer("/args/Url").as_string(), sim.BaseUrl() + "/quenda");

  // A client that trusts another authority, or speaks plain HTTP to the port, gets nothing.
  const SelfSignedFiles stranger;
  httplib::SSLClient untrusting("127.0.0.1", sim.Port());
  untrusting.set_ca_cert_path(stranger.CaFile().c_str());
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Get("/keyhall/login?action=get_auth_params"));
  httplib::Client plain("127.0.0.1", sim.Port());
  plain.set_read_timeout(5);
  EXPECT_FALSE(plain.Get("/keyhall/login?action=get_auth_params"));
  sim.Stop();
}

TEST(Tls, FaultOptionsHoldInsideTls) {
  const SelfSignedFiles files;
  Options options = TlsOptions(files);
  options.dropPrefix = "/keyhall";
  options.failIteration = 1;
  options.failStatus = 503;
  Simulator sim(options, Fixtures::Load(kDataDir), Tickets::Random());
  sim.Start();
  const auto client = TrustingClient(sim, files);
  EXPECT_FALSE(client->Get("/keyhall/login?action=get_auth_params")) << "dropped without an answer";
  const std::string form =
      "requestID=r1&processorName=Echo&type=RecurrentCall&iteration=1&ticketTavrel=" + sim.GetTickets().startup;
  const auto failed = client->Post("/ZandorController/Core/KPIClientWebService", {{"SecurityContext", kContext}}, form,
                                   "application/x-www-form-urlencoded");
  ASSERT_TRUE(failed) << httplib::to_string(failed.error());
  EXPECT_EQ(failed->status, 503);
  sim.Stop();
}

TEST(Tls, ReplayRebasesTheRecordingOntoTheHttpsAddress) {
  TempDir dir;
  std::ofstream(dir.path() / "session.json") << "{\"args\":{\"Url\":\"http://127.0.0.1:1/quenda\"}}";
  json::object exchange{{"method", "GET"},
                        {"url", "http://127.0.0.1:1/a"},
                        {"status", 200},
                        {"code", 0},
                        {"answer", "{\"at\":\"http://127.0.0.1:1/r\"}"},
                        {"responseHeaders", "Content-Type: application/json\r\n"}};
  std::ofstream(dir.path() / "000001.json") << json::serialize(exchange);
  const Recording recording = Recording::Load(dir.path().string());
  const SelfSignedFiles files;
  Options options = TlsOptions(files);
  options.recording = &recording;
  Simulator sim(options, Fixtures::Load(kDataDir), Tickets::Random());
  sim.Start();
  const auto client = TrustingClient(sim, files);
  const auto r = client->Get("/a");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "{\"at\":\"" + sim.BaseUrl() + "/r\"}");
  const json::value session = Parse(sim.Session());
  EXPECT_EQ(session.at_pointer("/args/Url").as_string(), sim.BaseUrl() + "/quenda");
  EXPECT_EQ(session.at_pointer("/http/caFile").as_string(), files.CaFile());
  sim.Stop();
}

}  // namespace
