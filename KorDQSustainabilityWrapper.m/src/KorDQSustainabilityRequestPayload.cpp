#include "KorDQSustainabilityRequestPayload.h"

#include "KorDQSustainabilityRegistration.h"
#include "KorDQSustainabilityToolbox.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityRequestPayload, KorBaseUnknown)

namespace {
constexpr const char* kQuendaPath = "/quenda";

// The Tavrel URL with its port and path replaced by "/quenda". A port is dropped only when
// the last ":" stands after the scheme's "://": for a URL without a port, that colon is the
// scheme's own, and cutting there would leave the scheme name alone.
KorUnicodeString QuendaUrl(const KorUnicodeString& tavrelUrl) {
  KorUnicodeString url = tavrelUrl;
  const int colon = url.SearchSubString(":", -1, KorUnicodeString::Backward);
  const int scheme = url.SearchSubString("://", 0, KorUnicodeString::Forward);
  const bool isPort = colon > 0 && (scheme < 0 || colon >= scheme + 3);
  if (isPort) {
    url.Remove(colon, url.GetLengthInChar() - colon);
    url += kQuendaPath;
  }
  return url;
}
}  // namespace

KorDQSustainabilityRequestPayload::KorDQSustainabilityRequestPayload() {
  // Each value the environment cannot give is simply left out of the body.
  KorUnicodeString forwardedHost, tavrelUrl, tenant, userId, ticket, second;
  KorDQSustainabilityToolbox::GetForwardedHost(forwardedHost);
  KorDQSustainabilityToolbox::GetTavrelAndTenant(tavrelUrl, tenant);
  KorDQSustainabilityToolbox::GetUserId(userId);
  KorDQSustainabilityToolbox::GetTavrelLoginTicket(ticket, second);

  if (!forwardedHost.IsEmpty()) fields_["10X-Forwarded-Host"] = forwardedHost.ConvertToChar();
  if (!tavrelUrl.IsEmpty()) {
    KorUnicodeString server = tavrelUrl;
    server.ReplaceAll(kQuendaPath, "");
    fields_["serverTavrel"] = server.ConvertToChar();
    KorUnicodeString encoded;
    KorDQSustainabilityToolbox::EncodeURI(QuendaUrl(tavrelUrl), encoded);
    fields_["urlTavrel"] = encoded.ConvertToChar();
  }
  if (!ticket.IsEmpty()) fields_["ticketTavrel"] = ticket.ConvertToChar();
  if (!userId.IsEmpty()) fields_["userID"] = userId.ConvertToChar();
}

KorDQSustainabilityRequestPayload::KorDQSustainabilityRequestPayload(const KorDQSustainabilityRequestPayload& other)
    : KorBaseUnknown(other), fields_(other.fields_) {}

KorDQSustainabilityRequestPayload& KorDQSustainabilityRequestPayload::operator=(
    const KorDQSustainabilityRequestPayload& other) {
  if (this != &other) {
    KorBaseUnknown::operator=(other);
    fields_ = other.fields_;
  }
  return *this;
}

KorDQSustainabilityRequestPayload::~KorDQSustainabilityRequestPayload() = default;

KorHRESULT KorDQSustainabilityRequestPayload::SetElement(const std::string& name, const std::string& value) {
  fields_[name] = value;
  return KOR_S_OK;
}

KorHRESULT KorDQSustainabilityRequestPayload::GetElement(const std::string& name, std::string& value) {
  value = fields_[name];
  return KOR_S_OK;
}

KorUnicodeString KorDQSustainabilityRequestPayload::toString() const {
  // Sized once: a body of thousands of fields would otherwise be copied at every growth.
  std::size_t size = 0;
  for (const auto& [name, value] : fields_) size += name.size() + value.size() + 2;
  std::string body;
  body.reserve(size);
  for (const auto& [name, value] : fields_) body.append(name).append(1, '=').append(value).append(1, '&');
  if (!body.empty() && body.back() == '&') body.pop_back();
  // Made from a zero-terminated text: a value with a zero byte inside ends the body there.
  return KorUnicodeString(body.c_str());
}
