/*
 * Reduces the URLs of passed exchanges to distinct https origins, asks the platform for the peer
 * facts of each, and writes every result twice, as text and as a JSON object. The JSON writer must
 * be inside an open object, because a member is added to it. Facts that cannot be had become a
 * warning, and nothing is returned, so the caller's result does not depend on them.
 */
#include "DoctorTls.h"

#include <algorithm>

#include "CommandLine.h"
#include "KorHttpTlsFacts.h"
#include "KorTrace.h"

namespace kordq_cli {
namespace {

// "https://host:port" of an https URL, without user information; empty for any other URL.
std::string HttpsOrigin(const std::string& url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if ((url[i] | 0x20) != kScheme[i]) return {};
  // Without a path the count comes from npos and is far too large, which substr cuts to the rest
  // of the URL.
  std::string authority = url.substr(kScheme.size(), url.find_first_of("/?#", kScheme.size()) - kScheme.size());
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return authority.empty() ? std::string() : std::string(kScheme) + authority;
}

}  // namespace

void AppendTlsFacts(const std::vector<std::string>& verifiedUrls, std::string& human, JsonWriter& json) {
  std::vector<std::string> origins;
  for (const std::string& url : verifiedUrls) {
    std::string origin = HttpsOrigin(url);
    if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end())
      origins.push_back(std::move(origin));
  }
  json.Key("tls").BeginArray();
  for (const std::string& origin : origins) {
    const std::string host = Printable(origin.substr(8));
    const KorHttpTlsFacts facts = KorHttpTlsPeerFacts(origin + "/");
    json.BeginObject().Key("host").String(origin.substr(8));
    if (facts.code < 0) {
      // Its exchanges verified a moment ago: say so, without failing the run on it.
      const std::string cause = Printable(KorTraceMask(facts.cause));
      human.append("warn  TLS ").append(host).append("  certificate facts unavailable: ").append(cause).append("\n");
      json.Key("ok").Bool(false).Key("cause").String(KorTraceMask(facts.cause)).EndObject();
      continue;
    }
    // Whole days only, while the warning compares seconds: 2591999 seconds show as 29 days and
    // warn, 2592000 show as 30 and do not.
    const long long daysLeft = facts.secondsLeft / 86400;
    const bool expiresSoon = facts.secondsLeft < std::chrono::seconds(kExpiryWarning).count();
    human.append(expiresSoon ? "warn  " : "ok    ").append("TLS ").append(host).append("  ");
    human.append(Printable(facts.protocol)).append(", subject ").append(Printable(facts.subject));
    human.append(", issuer ").append(Printable(facts.issuer)).append(", expires ").append(Printable(facts.notAfter));
    human.append(" (in ").append(std::to_string(daysLeft)).append(" days)\n");
    if (expiresSoon)
      human += "      the certificate expires within 30 days: ask the service's administrators to renew it\n";
    json.Key("ok")
        .Bool(true)
        .Key("protocol")
        .String(facts.protocol)
        .Key("subject")
        .String(facts.subject)
        .Key("issuer")
        .String(facts.issuer)
        .Key("expires")
        .String(facts.notAfter)
        .Key("daysLeft")
        .Number(daysLeft)
        .Key("expiresSoon")
        .Bool(expiresSoon)
        .EndObject();
  }
  json.EndArray();
}

}  // namespace kordq_cli
