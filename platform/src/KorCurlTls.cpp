#include "KorCurlTls.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "KorHttpSettings.h"
#include "KorHttpTlsFacts.h"
#include "KorHttpTransport.h"
#include "KorSession.h"

namespace korhttp {
namespace {

// Set when a server asks this thread's current handshake for a client certificate. The
// handshake runs on the thread of the exchange; a connection reused later by another thread
// only sets that thread's flag, which its own exchange cleared first. Trivially destructible.
thread_local bool certificateAsked = false;

int OnCertificateAsked(SSL*, X509**, EVP_PKEY**) {
  certificateAsked = true;
  return 0;  // none to give: the handshake goes on without one, and the server decides
}

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool TlsLibraryReady(bool https, Outcome& out) noexcept {
  if (!https) return true;
  // OpenSSL runs its start-up once and keeps a failure: null here means it failed.
  if (OSSL_LIB_CTX_get0_global_default() != nullptr) return true;
  out.code = KOR_E_OUTOFMEMORY;
  try {
    out.error = "out of memory: the TLS library could not start";
  } catch (const std::bad_alloc&) {
    out.error.clear();  // the code tells it
  }
  return false;
}

CURLcode OnTlsContext(CURL*, void* context, void*) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_client_cert_cb(ctx, &OnCertificateAsked);
  // libcurl has OpenSSL free a connection's record buffers whenever they are empty, so a read
  // that starts a record allocates its buffer again. When that allocation fails before anything
  // is read, libcurl takes the error for "no data yet" and waits for bytes the server has
  // already sent, until a time-out (the connect one in a handshake, the total one after it).
  // Kept for the connection's life (about 34 KB), the buffers are allocated once, at its start,
  // where libcurl reports a failure as one. The doctor's probe comes through here too.
  SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

bool WatchTls(CURL* easy, bool https) {
  certificateAsked = false;
  return !https || curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext) == CURLE_OK;
}

bool IsTlsFailure(CURLcode rc, const char* errorText) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A server that asked for a client certificate, got none and hung up: under TLS 1.3 the
      // handshake had ended for the client, and the request may meet the closed connection
      // before the alert is read. libcurl's text for the alert read: "OpenSSL SSL_read:
      // error:...:SSL routines::tlsv13 alert certificate required".
      return certificateAsked || (errorText && Has(errorText, "SSL routines") && Has(errorText, "alert"));
    default:
      return false;
  }
}

std::string TlsCauseOf(CURLcode rc, CURL* easy, const std::string& curlText) {
  long verify = X509_V_OK;
  if (rc == CURLE_PEER_FAILED_VERIFICATION) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  const char* reason = nullptr;
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      reason = "TLS verification failed: the server's certificate has expired: ";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      reason = "TLS verification failed: the server's certificate is not yet valid: ";
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      reason = "TLS verification failed: unknown certificate authority (the CA file does not vouch for it): ";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      reason = "TLS verification failed: the certificate names another host: ";
      break;
    default:
      break;
  }
  if (!reason) {
    if (rc == CURLE_PEER_FAILED_VERIFICATION && Has(curlText, "subject name"))
      reason = "TLS verification failed: the certificate names another host: ";
    else if (rc == CURLE_PEER_FAILED_VERIFICATION)
      reason = "TLS verification failed: ";
    else if (rc == CURLE_SSL_CACERT_BADFILE)
      reason = "TLS failed: the CA file cannot be read: ";
    else if (certificateAsked || Has(curlText, "certificate required"))
      reason = "TLS failed: the server requires a client certificate (certificate required): ";
    else if (Has(curlText, "wrong version number") || Has(curlText, "packet length too long"))
      reason = "TLS failed: the server speaks plain HTTP on that port: ";
    else
      reason = "TLS failed: ";
  }
  return reason + curlText;
}

}  // namespace korhttp

namespace {

std::string NameText(const X509_NAME* name) {
  std::string text;
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) throw std::bad_alloc();
  if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) text.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return text;
}

void FillCertificateFacts(const SSL* ssl, KorHttpTlsFacts& facts) {
  facts.protocol = SSL_get_version(ssl);
  const X509* peer = SSL_get0_peer_certificate(ssl);
  if (!peer) return;
  facts.subject = NameText(X509_get_subject_name(peer));
  facts.issuer = NameText(X509_get_issuer_name(peer));
  const ASN1_TIME* notAfter = X509_get0_notAfter(peer);
  std::tm when{};
  if (ASN1_TIME_to_tm(notAfter, &when) == 1) {
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
    facts.notAfter = text;
  }
  int days = 0, seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, nullptr, notAfter) == 1)
    facts.secondsLeft = static_cast<std::int64_t>(days) * 86400 + seconds;
}

// What the probe's handshake saw, filled when it completes (before libcurl's own host check,
// so it is kept only when the transfer succeeds).
struct Probe {
  KorHttpTlsFacts facts;
  bool seen = false;
  bool outOfMemory = false;
};

int ProbeIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void OnProbeInfo(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  auto* probe = static_cast<Probe*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ProbeIndex()));
  if (!probe) return;
  try {
    FillCertificateFacts(ssl, probe->facts);
    probe->seen = true;
  } catch (const std::bad_alloc&) {
    probe->outOfMemory = true;  // never through OpenSSL's frames
  }
}

// The probe's handle is its own and its connection is never reused: the pointer to the probe
// in the context cannot outlive it.
CURLcode OnProbeContext(CURL* easy, void* context, void* probe) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  if (ProbeIndex() < 0 || SSL_CTX_set_ex_data(ctx, ProbeIndex(), probe) != 1) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_info_callback(ctx, &OnProbeInfo);
  return korhttp::OnTlsContext(easy, context, nullptr);
}

bool IsHttps(const std::string& url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if ((url[i] | 0x20) != kScheme[i]) return false;
  return true;
}

}  // namespace

KorHttpTlsFacts KorHttpTlsPeerFacts(const std::string& url) noexcept {
  KorHttpTlsFacts facts;
  try {
    if (!IsHttps(url)) {
      facts.code = KOR_E_INVALIDARG;
      facts.cause = "not an https:// URL";
      return facts;
    }
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);  // OpenSSL's start-up with it
    (void)started;
    korhttp::Outcome unavailable;
    if (!korhttp::TlsLibraryReady(true, unavailable)) {
      facts.code = unavailable.code;
      facts.cause = unavailable.error;
      return facts;
    }
    std::shared_ptr<const korhttp::ProxyEnvironment> proxies;
    KorHttpSettings settings = korhttp::CurrentSettings(proxies);
    if (settings.caFile.empty()) settings.caFile = KorSessionHttpCAFile();
    CURL* const easy = curl_easy_init();
    if (!easy) {
      facts.code = KOR_E_OUTOFMEMORY;
      facts.cause = "no transfer handle";
      return facts;
    }
    const std::unique_ptr<CURL, void (*)(CURL*)> owned(easy, &curl_easy_cleanup);
    char errorBuffer[CURL_ERROR_SIZE];
    errorBuffer[0] = '\0';
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_CONNECT_ONLY, 1L);  // the handshake, and nothing sent inside it
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    if (!settings.caFile.empty()) set(CURLOPT_CAINFO, settings.caFile.c_str());
    const std::optional<std::string>& proxy = proxies->https ? proxies->https : proxies->all;
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    set(CURLOPT_NOPROXY, proxies->none ? proxies->none->c_str() : "");
    Probe probe;
    ok = ok && korhttp::WatchTls(easy, true);  // the flag for a client certificate asked for
    set(CURLOPT_SSL_CTX_FUNCTION, &OnProbeContext);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&probe));
    if (!ok) {
      facts.code = KOR_E_FAIL;
      facts.cause = "the transfer handle refused an option";
      return facts;
    }
    const CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK) {
      const std::string curlText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
      facts.code = korhttp::IsTlsFailure(rc, errorBuffer) ? KOR_E_TLS
                   : rc == CURLE_OUT_OF_MEMORY            ? KOR_E_OUTOFMEMORY
                   : rc == CURLE_OPERATION_TIMEDOUT       ? KOR_E_TIMEOUT
                                                          : KOR_E_TRANSPORT;
      facts.cause = facts.code == KOR_E_TLS ? korhttp::TlsCauseOf(rc, easy, curlText) : curlText;
      return facts;
    }
    if (probe.outOfMemory) throw std::bad_alloc();
    if (!probe.seen) {
      facts.code = KOR_E_FAIL;
      facts.cause = "the TLS layer told nothing of the handshake";
      return facts;
    }
    return std::move(probe.facts);
  } catch (const std::bad_alloc&) {
    KorHttpTlsFacts none;
    none.code = KOR_E_OUTOFMEMORY;
    return none;
  }
}
