// TlsTestSupport: certificates made at test time, and TLS peers on 127.0.0.1.
//
// TestCertificates makes a trusted authority, a stranger authority nobody trusts, and server
// certificates issued by either, each written as PEM into a private directory (0700, keys
// 0600) that goes with the object. Nothing is checked in; expired and not-yet-valid
// certificates get explicit validity dates relative to now.
//
// TlsContext is a server-side OpenSSL context over a certificate and its key, optionally
// capped at one protocol version or requiring a client certificate. It counts the handshakes
// it completed, full and resumed, so a test can tell whether a client resumed its session.
//
// TlsConnection speaks TLS over one connection of a RawSocketServer, for peers that must send
// exact bytes inside the TLS stream.
//
//   TestCertificates certs;
//   const ServerFiles good = certs.Issue("good", {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
//   LoopbackServer server(LoopbackServer::Tls{good.cert, good.key});
//   ... trust certs.CaFile() and send to server.Url() ...
#ifndef TlsTestSupport_h
#define TlsTestSupport_h

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "Certificates.h"
#include "RawSocketServer.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

struct ServerFiles {
  std::string cert, key;
};

class TestCertificates {
 public:
  TestCertificates();
  // The authority the tests trust, as a PEM file; and one nobody trusts.
  const std::string& CaFile() const { return caFile_; }
  const std::string& StrangerCaFile() const { return strangerCaFile_; }
  // A certificate for `request` signed by the trusted authority (or the stranger), written as
  // <name>.pem and <name>-key.pem.
  ServerFiles Issue(const std::string& name, const kpisim::CertificateRequest& request, bool byStranger = false);
  // A certificate for 127.0.0.1 (and localhost) valid now, signed by the trusted authority.
  ServerFiles Loopback(const std::string& name);

 private:
  kpisim::PrivateDirectory dir_;
  kpisim::Credential ca_, stranger_;
  std::string caFile_, strangerCaFile_;
};

class TlsContext {
 public:
  struct Options {
    int maxVersion = 0;        // TLS1_2_VERSION, TLS1_3_VERSION; 0: any
    std::string clientCaFile;  // set: a client certificate signed by it is required
  };
  TlsContext(const ServerFiles& files, const Options& options);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return ctx_; }
  // Applies `options` to an existing context (the HTTP server library's own).
  static void Apply(SSL_CTX* ctx, const Options& options);
  // Handshakes completed on `ctx`, and those of them that resumed a session.
  static long Completed(SSL_CTX* ctx);
  static long Resumed(SSL_CTX* ctx);

 private:
  SSL_CTX* ctx_ = nullptr;
};

class TlsConnection {
 public:
  // Runs the server side of the handshake on `raw` (bounded: 10 s without a byte ends it).
  TlsConnection(RawConnection& raw, SSL_CTX* ctx);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool Ok() const { return ok_; }
  // As RawConnection::ReadRequest, inside the TLS stream.
  std::string ReadRequest();
  bool Send(std::string_view data);

 private:
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

// "https://127.0.0.1:PORT" of a raw server that speaks TLS on its connections.
std::string HttpsUrl(int port);

#endif
