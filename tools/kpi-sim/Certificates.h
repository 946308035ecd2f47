// Certificates.h: private keys and X.509 certificates made on the spot, for serving HTTPS on
// loopback without any file checked in.
//
// A Credential is one EC P-256 key with its certificate, signed by itself (an authority) or by
// another credential. Validity is given relative to now, so a test can ask for a certificate that
// expired yesterday or becomes valid tomorrow. A PrivateDirectory is a fresh directory of mode
// 0700 that is removed with everything in it when the object ends; keys are written into it with
// mode 0600.
//
// Thread rules: plain values; OpenSSL's own calls are thread-safe.
//
//   kpisim::PrivateDirectory dir("kpi-sim-tls");
//   const auto ca = kpisim::Credential::Authority("kpi-sim test CA");
//   const auto server = kpisim::Credential::Issued(ca, {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
//   dir.Write("ca.pem", ca.CertificatePem(), 0644);
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kpisim {

class CertificateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CertificateRequest {
  std::string commonName;
  std::vector<std::string> dnsNames;     // subjectAltName DNS entries
  std::vector<std::string> ipAddresses;  // subjectAltName IP entries (IPv4 dotted text)
  // Validity, relative to now: from an hour ago to a year ahead unless said otherwise.
  std::chrono::seconds notBefore{-3600};
  std::chrono::seconds notAfter{std::chrono::hours(24 * 365)};
};

class Credential {
 public:
  // A self-signed certificate authority.
  static Credential Authority(const std::string& commonName);
  // A server (and client) certificate signed by `issuer`.
  static Credential Issued(const Credential& issuer, const CertificateRequest& request);

  std::string CertificatePem() const;
  std::string KeyPem() const;

  Credential(Credential&&) noexcept;
  Credential& operator=(Credential&&) noexcept;
  ~Credential();

  struct Impl;  // the key and the certificate, defined with the maker only

 private:
  explicit Credential(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class PrivateDirectory {
 public:
  // Makes a directory named <prefix>.XXXXXX under the system's temporary directory (TMPDIR, else
  // /tmp), mode 0700. Throws CertificateError when it cannot.
  explicit PrivateDirectory(const std::string& prefix);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes `text` to a new file `name` in the directory with `mode`; returns its path. Throws
  // CertificateError when it cannot be written whole.
  std::filesystem::path Write(const std::string& name, const std::string& text, unsigned mode);

 private:
  std::filesystem::path path_;
};

// What --tls-self-signed serves with: a private authority and a certificate for 127.0.0.1 and
// localhost signed by it, written as ca.pem, server.pem and server-key.pem (0600) into a private
// directory that lives as long as this object.
class SelfSignedFiles {
 public:
  SelfSignedFiles();
  const std::string& CaFile() const { return caFile_; }
  const std::string& CertFile() const { return certFile_; }
  const std::string& KeyFile() const { return keyFile_; }

 private:
  PrivateDirectory dir_;
  std::string caFile_, certFile_, keyFile_;
};

}  // namespace kpisim
