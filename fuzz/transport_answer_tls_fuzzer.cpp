// The raw-answer target inside a TLS stream: a loopback HTTPS peer in this process, with a
// certificate made at start-up by a private authority the transport is told to trust, gives a
// good answer, then the input's bytes as the answer to the next request on the same kept
// connection (and closes it with its close_notify), then good answers again. Whatever the input,
// the client must not crash or read freed memory, a failed exchange must not reach the callback,
// an answer must stay within the size bound, and the exchange after it must work, over a new
// connection that resumes the TLS session.
//
// The peer serves one connection at a time (the client sends one request at a time); a
// connection idle for a second is closed, and every exchange is bounded by short time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Certificates.h"
#include "FuzzSupport.h"

namespace {

constexpr std::uint64_t kBound = 64 * 1024;
const std::string kGood = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood";

// The authority and the server's certificate, in a private directory removed at exit.
struct Files {
  kpisim::PrivateDirectory dir{"kordq-fuzz-tls"};
  std::string ca, cert, key;
  Files() {
    const kpisim::Credential authority = kpisim::Credential::Authority("kordq fuzz CA");
    kpisim::CertificateRequest request;
    request.commonName = "127.0.0.1";
    request.ipAddresses = {"127.0.0.1"};
    const kpisim::Credential server = kpisim::Credential::Issued(authority, request);
    ca = dir.Write("ca.pem", authority.CertificatePem(), 0644).string();
    cert = dir.Write("server.pem", server.CertificatePem(), 0644).string();
    key = dir.Write("server-key.pem", server.KeyPem(), 0600).string();
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

class TlsPeer {
 public:
  TlsPeer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    static const unsigned char kId[] = "kordq-fuzz";
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, TheFiles().cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, TheFiles().key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set_session_id_context(ctx_, kId, sizeof kId - 1) != 1)
      std::abort();
    listener_ = kordqfuzz::ListenOnLoopback(port_);
    if (listener_ < 0) std::abort();
    std::thread([this] { Loop(); }).detach();  // lives as long as the process
  }

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/answer"; }

  void Next(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
    served_ = 0;
  }

 private:
  static bool SendAll(SSL* ssl, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Answers the requests of one connection until it ends or has carried the input.
  void Serve(SSL* ssl) {
    std::string in;
    for (;;) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        char buffer[16384];
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      std::size_t body = 0;
      const std::size_t cl = in.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) body = std::strtoull(in.c_str() + cl + 16, nullptr, 10);
      if (in.size() < end + 4 + body) {
        char buffer[16384];
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      in.erase(0, end + 4 + body);
      std::string reply;
      bool close = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        close = ++served_ == 2;
        reply = close ? answer_ : kGood;
      }
      if (!SendAll(ssl, reply) || close) return;
    }
  }

  void Loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const timeval idle{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
      SSL* ssl = SSL_new(ctx_);
      if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        Serve(ssl);
        SSL_shutdown(ssl);  // close_notify: the input ends where it ends, and the session stays resumable
      }
      SSL_free(ssl);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
  int served_ = 0;
};

TlsPeer& ThePeer() {
  static TlsPeer* peer = new TlsPeer;
  return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  std::signal(SIGPIPE, SIG_IGN);  // the peer writes with write(2) to a client that may have gone
  ThePeer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ThePeer().Next(std::string(kordqfuzz::Bytes(data, size)));
  kordqfuzz::RawAnswerRound(ThePeer().Url(), kBound, TheFiles().ca);
  kordqfuzz::EndOfInput();
  return 0;
}
