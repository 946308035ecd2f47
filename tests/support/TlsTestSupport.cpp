/*
 * Issues certificates into PEM files, builds server-side OpenSSL contexts from them, and runs TLS
 * over a RawConnection's socket. TestCertificates returns paths, TlsContext loads them, and
 * TlsConnection does the handshake in its constructor and records the result in ok_, on which
 * reading and writing depend. The RawConnection keeps ownership of the socket, so a TlsConnection
 * has to be destroyed before that socket is closed if its closing message is to go out.
 */
#include "TlsTestSupport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace {

// ERR_get_error takes the oldest entry off this thread's error queue, so call this once per
// failure and before further OpenSSL calls.
std::string OpenSslError(const char* what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(what) + ": " + text;
}

// The body length a request head announces, 0 without one.
std::size_t AnnouncedLength(std::string_view head) {
  static constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    // Matching from a CRLF ties the name to a line start and passes over the request line.
    // strtoull works on a copy because it needs a terminating null; it skips blanks after the
    // colon and stops at the CR.
    if (head.size() - at >= kName.size() && strncasecmp(head.data() + at, kName.data(), kName.size()) == 0)
      return static_cast<std::size_t>(
          std::strtoull(std::string(head.substr(at + kName.size(), 32)).c_str(), nullptr, 10));
  }
  return 0;
}

}  // namespace

TestCertificates::TestCertificates()
    : dir_("kordq-tls-test"),
      ca_(kpisim::Credential::Authority("kordq test CA")),
      stranger_(kpisim::Credential::Authority("kordq stranger CA")) {
  caFile_ = dir_.Write("ca.pem", ca_.CertificatePem(), 0644).string();
  strangerCaFile_ = dir_.Write("stranger-ca.pem", stranger_.CertificatePem(), 0644).string();
}

ServerFiles TestCertificates::Issue(const std::string& name, const kpisim::CertificateRequest& request,
                                    bool byStranger) {
  const kpisim::Credential issued = kpisim::Credential::Issued(byStranger ? stranger_ : ca_, request);
  ServerFiles files;
  // Both paths come from name alone, so each certificate of one TestCertificates needs its own
  // name.
  files.cert = dir_.Write(name + ".pem", issued.CertificatePem(), 0644).string();
  files.key = dir_.Write(name + "-key.pem", issued.KeyPem(), 0600).string();
  return files;
}

ServerFiles TestCertificates::Loopback(const std::string& name) {
  kpisim::CertificateRequest request;
  request.commonName = "127.0.0.1";
  // A client checks an address in the URL against the IP entries and a host name against the DNS
  // entries, so each form needs its own.
  request.dnsNames = {"localhost"};
  request.ipAddresses = {"127.0.0.1"};
  return Issue(name, request);
}

TlsContext::TlsContext(const ServerFiles& files, const Options& options) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) throw std::runtime_error(OpenSslError("no TLS context"));
  if (SSL_CTX_use_certificate_chain_file(ctx_, files.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    // The message is built before SSL_CTX_free can touch the error queue. The context is freed by
    // hand because no destructor runs for an object whose constructor throws.
    const std::string error = OpenSslError("the TLS context refused its certificate");
    SSL_CTX_free(ctx_);
    throw std::runtime_error(error);
  }
  Apply(ctx_, options);
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

void TlsContext::Apply(SSL_CTX* ctx, const Options& options) {
  // Sessions are only resumed within one context id.
  static const unsigned char kId[] = "kordq-tests";
  // The length leaves out the terminating null: sizeof kId is 12, the id itself 11 bytes.
  SSL_CTX_set_session_id_context(ctx, kId, sizeof kId - 1);
  if (options.maxVersion != 0 && SSL_CTX_set_max_proto_version(ctx, options.maxVersion) != 1)
    throw std::runtime_error(OpenSslError("cannot cap the TLS version"));
  if (!options.clientCaFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, options.clientCaFile.c_str(), nullptr) != 1)
      throw std::runtime_error(OpenSslError("cannot load the client authority"));
    // SSL_VERIFY_PEER alone would still accept a client that sends no certificate; the second flag
    // makes that handshake fail.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
}

long TlsContext::Completed(SSL_CTX* ctx) { return SSL_CTX_sess_accept_good(ctx); }
long TlsContext::Resumed(SSL_CTX* ctx) { return SSL_CTX_sess_hits(ctx); }

TlsConnection::TlsConnection(RawConnection& raw, SSL_CTX* ctx) {
  // OpenSSL writes with write(2): a peer that has gone must not end the test with SIGPIPE.
  static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeIgnored;
  // A peer that stops talking ends the handshake and every read after 10 s.
  const timeval quiet{10, 0};
  setsockopt(raw.fd(), SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  // Each write goes out at once: otherwise the answer waits behind the session tickets for the
  // client's delayed acknowledgement, some 40 ms on every new connection.
  const int noDelay = 1;
  setsockopt(raw.fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  ssl_ = SSL_new(ctx);
  // Returning here leaves ok_ false, so reads and writes do nothing, and the destructor still
  // frees ssl_. SSL_set_fd does not make ssl_ the owner of the descriptor.
  if (!ssl_ || SSL_set_fd(ssl_, raw.fd()) != 1) return;
  ok_ = SSL_accept(ssl_) == 1;
}

TlsConnection::~TlsConnection() {
  if (!ssl_) return;
  if (ok_) SSL_shutdown(ssl_);  // close_notify: the stream ends where the test stopped writing
  SSL_free(ssl_);
}

std::string TlsConnection::ReadRequest() {
  std::string data;
  std::size_t wanted = std::string::npos;  // known once the head is complete
  while (ok_ && (wanted == std::string::npos || data.size() < wanted)) {
    char buffer[16384];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    // A timeout, a close or a TLS error ends the loop, and what has arrived is returned. The
    // server's stop flag is not checked here: the shutdown in RawSocketServer::Stop is what ends a
    // blocked read.
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (wanted == std::string::npos) {
      const std::size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) wanted = end + 4 + AnnouncedLength(std::string_view(data).substr(0, end + 2));
    }
  }
  return data;
}

bool TlsConnection::Send(std::string_view data) {
  while (ok_ && !data.empty()) {
    const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Empty data gives false after a failed handshake, whereas RawConnection::Send gives true for
  // empty data even on a closed connection.
  return ok_ && data.empty();
}

std::string HttpsUrl(int port) { return "https://127.0.0.1:" + std::to_string(port); }
