// Simulator.h: an in-process stand-in for the KPI services, the PLM server resources, the login
// service and the platform-instance lookup, served over HTTP or HTTPS on 127.0.0.1 only.
//
// One Simulator answers every route on one port; the layout decides only what the session
// document says (cloud tenant with an analytics service, or an on-premise installation). The
// recurrent processors keep a little state per request identifier so that a client polling
// them sees queued, loading and then done.
//
// Thread rules: Start and Stop from one thread; requests are served on the server's own
// worker threads. The destructor stops the server.
//
// Example:
//   kpisim::Simulator sim(options, kpisim::Fixtures::Load(dir), kpisim::Tickets::Random());
//   sim.Start();                       // bound and accepting when this returns
//   std::string session = sim.Session();
//   ...
//   sim.Stop();
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Fixtures.h"
#include "Recording.h"
#include "Session.h"

namespace kpisim {

struct Options {
  Layout layout = Layout::OnPremise;
  int port = 0;           // 0 picks a free port
  int incomplete = 1;     // incomplete polls before a recurrent answer is complete
  int delayMs = 0;        // sleep before every answer
  int failIteration = 0;  // recurrent iteration answered with failStatus; 0 = never
  int failStatus = 500;
  std::string dropPrefix = {};           // requests under this path are cut off without an answer
  bool verbose = false;                  // one line per request on stderr
  const Recording* recording = nullptr;  // --replay: answer every request from it instead (not owned)
  // HTTPS: the server's certificate chain and key (PEM files); both empty serves plain HTTP.
  std::string tlsCertFile = {};
  std::string tlsKeyFile = {};
  // The authority a client needs to trust the certificate, named in the session as http.caFile.
  std::string tlsCaFile = {};
};

// The port asked for is taken (a listener holds it); the message says what to do.
class PortInUse : public std::runtime_error {
 public:
  explicit PortInUse(int port);
};

class Simulator {
 public:
  Simulator(Options options, Fixtures fixtures, Tickets tickets);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds 127.0.0.1, starts serving on a thread and returns once connections are accepted.
  // Throws PortInUse when something already listens on the port asked for (the port is
  // never shared), std::runtime_error when it cannot be bound otherwise or the server does not
  // start.
  void Start();
  // Ends the answer delays under way, stops serving and joins the thread; safe to call more
  // than once.
  void Stop();
  bool IsRunning() const;

  int Port() const;
  std::string BaseUrl() const;  // http://127.0.0.1:PORT, https:// when serving TLS
  std::string Session() const;  // the session document for this run
  const Tickets& GetTickets() const;
  const Options& GetOptions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kpisim
