/*
 * Builds throwaway EC keys and X.509 certificates with OpenSSL and writes them as PEM into a
 * temporary directory. Both kinds of credential start from the same unsigned certificate; the
 * caller then names the issuer, adds extensions and signs last, because the signature covers
 * everything set before it. OpenSSL failures become CertificateError, and what was built so far is
 * released while the exception unwinds. SelfSignedFiles runs the whole chain once: authority,
 * server certificate, then three files.
 */
#include "Certificates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kpisim {

// Owns both OpenSSL handles. The free functions accept null, so an Impl abandoned halfway through
// NewCertificate is released correctly.
struct Credential::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw CertificateError(std::string("cannot make a certificate: ") + what);
}

// The value is OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context carries
// subject and issuer because some extensions are derived from them: "hash" reads the subject's
// public key, "keyid" reads the issuer's key identifier.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "bad extension");
  const int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ours is freed whether or not it was added, and before Check can
  // throw.
  X509_EXTENSION_free(ext);
  Check(added == 1, "extension not added");
}

// Returns a certificate with key, serial, validity and subject but no issuer, extensions or
// signature; those are left to the caller. Both times are offsets in seconds from now, so a
// negative notAfter gives a certificate that has already expired.
std::unique_ptr<Credential::Impl> NewCertificate(const std::string& commonName, std::chrono::seconds notBefore,
                                                 std::chrono::seconds notAfter) {
  auto impl = std::make_unique<Credential::Impl>();
  // A writable name: the macro casts its argument to char*, which a literal would lose const to.
  char curve[] = "P-256";
  impl->key = EVP_EC_gen(curve);
  Check(impl->key != nullptr, "no key");
  impl->cert = X509_new();
  Check(impl->cert != nullptr, "no certificate");
  X509* cert = impl->cert;
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  Check(X509_set_version(cert, 2) == 1, "version");
  BIGNUM* serial = BN_new();
  Check(serial != nullptr, "no serial");
  // At most 63 random bits keep the serial positive and within eight bytes. It is written straight
  // into the certificate's own serial field.
  const bool serialOk = BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  Check(serialOk, "serial");
  Check(X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(notBefore.count())) != nullptr, "not before");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(notAfter.count())) != nullptr, "not after");
  Check(X509_set_pubkey(cert, impl->key) == 1, "public key");
  // This pointer refers to the name inside the certificate, so the entries added below need no
  // setter afterwards.
  X509_NAME* name = X509_get_subject_name(cert);
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kpi-sim"), -1, -1,
                                   0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
        "subject");
  return impl;
}

// Runs a PEM writer against a memory buffer and copies the text out, since the buffer's bytes die
// with the BIO. The result of a failed write stays empty, which lets the BIO be freed before the
// one check that throws.
std::string Pem(int (*write)(BIO*, const void*), const void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr, "no buffer");
  std::string text;
  if (write(bio, object) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) text.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  Check(!text.empty(), "cannot write PEM");
  return text;
}

}  // namespace

Credential::Credential(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, not in the header, because destroying the unique_ptr needs the complete Impl.
Credential::Credential(Credential&&) noexcept = default;
Credential& Credential::operator=(Credential&&) noexcept = default;
Credential::~Credential() = default;

Credential Credential::Authority(const std::string& commonName) {
  auto impl = NewCertificate(commonName, std::chrono::hours(-1), std::chrono::hours(24 * 3650));
  X509* cert = impl->cert;
  // Subject and issuer are the same name, and the certificate is signed below with its own key:
  // that makes it self-signed.
  Check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Needs the public key already in place. Issued depends on this identifier when it links a
  // certificate to its authority.
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  Check(X509_sign(cert, impl->key, EVP_sha256()) > 0, "signature");
  return Credential(std::move(impl));
}

Credential Credential::Issued(const Credential& issuer, const CertificateRequest& request) {
  auto impl = NewCertificate(request.commonName, request.notBefore, request.notAfter);
  X509* cert = impl->cert;
  Check(X509_set_issuer_name(cert, X509_get_subject_name(issuer.impl_->cert)) == 1, "issuer");
  AddExtension(cert, issuer.impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, issuer.impl_->cert, NID_key_usage, "critical,digitalSignature");
  AddExtension(cert, issuer.impl_->cert, NID_ext_key_usage, "serverAuth,clientAuth");
  // Copies the issuer's subject key identifier, and "always" makes its absence an error, so the
  // issuer must carry one as Authority's certificates do.
  AddExtension(cert, issuer.impl_->cert, NID_authority_key_identifier, "keyid:always");
  std::string names;
  for (const std::string& dns : request.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : request.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  if (!names.empty()) AddExtension(cert, issuer.impl_->cert, NID_subject_alt_name, names);
  Check(X509_sign(cert, issuer.impl_->key, EVP_sha256()) > 0, "signature");
  return Credential(std::move(impl));
}

std::string Credential::CertificatePem() const {
  return Pem([](BIO* bio, const void* x) { return PEM_write_bio_X509(bio, static_cast<X509*>(const_cast<void*>(x))); },
             impl_->cert);
}

std::string Credential::KeyPem() const {
  return Pem(
      [](BIO* bio, const void* k) {
        // No cipher and no passphrase are passed, so the key is written unencrypted; the mode of
        // its file is what protects it.
        return PEM_write_bio_PrivateKey(bio, static_cast<const EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      impl_->key);
}

PrivateDirectory::PrivateDirectory(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp replaces the six X characters in the string itself, so pattern holds the real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) {  // mode 0700
    throw CertificateError("cannot make a private directory " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

PrivateDirectory::~PrivateDirectory() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a directory that cannot be removed
  // is left behind silently.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path PrivateDirectory::Write(const std::string& name, const std::string& text, unsigned mode) {
  std::filesystem::path file = path_ / name;
  // O_EXCL refuses a name that already exists, so nothing is overwritten or followed through a
  // link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw CertificateError("cannot write " + file.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  // open's mode is narrowed by the umask; fchmod sets the exact one, before any content is
  // written.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  // write may take only part of the text, so the loop continues from what was accepted and retries
  // after a signal.
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // close comes first in the expression so that the descriptor is released even when ok is already
  // false.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(file.c_str());
    throw CertificateError("cannot write " + file.string() + ": " + std::strerror(errno));
  }
  return file;
}

// dir_ is built first, so if a later step throws, its destructor still removes the files written
// so far. The authority's key is never written: it vanishes with ca at the end, and nothing more
// can be signed by that authority.
SelfSignedFiles::SelfSignedFiles() : dir_("kpi-sim-tls") {
  const Credential ca = Credential::Authority("kpi-sim private CA");
  CertificateRequest request;
  request.commonName = "127.0.0.1";
  request.dnsNames = {"localhost"};
  request.ipAddresses = {"127.0.0.1"};
  const Credential server = Credential::Issued(ca, request);
  caFile_ = dir_.Write("ca.pem", ca.CertificatePem(), 0644).string();
  certFile_ = dir_.Write("server.pem", server.CertificatePem(), 0644).string();
  keyFile_ = dir_.Write("server-key.pem", server.KeyPem(), 0600).string();
}

}  // namespace kpisim
