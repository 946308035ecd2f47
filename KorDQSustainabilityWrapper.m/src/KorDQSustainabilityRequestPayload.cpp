#include "KorDQSustainabilityRequestPayload.h"

#include <utility>

#include "KorDQSustainabilityToolbox.h"
#include "KorSecretMask.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityRegistration.h"
#include "internal/KorDQSustainabilityServiceConstants.h"
#include "internal/KorDQSustainabilityUrls.h"

KORDQ_IMPLEMENT_COMPONENT(KorDQSustainabilityRequestPayload, KorBaseUnknown)

namespace {
// The Tavrel URL with its port and path replaced by "/quenda". Only a colon that starts the
// port of the authority counts: neither the scheme's colon nor one inside an IPv6 literal
// ("[fd00::1]") is a port, and a URL without a port is kept whole.
KorUnicodeString QuendaUrl(const KorUnicodeString& tavrelUrl) {
  const std::string& text = tavrelUrl.Utf8();
  const std::size_t colon = kdq::internal::PortColon(text);
  if (colon == std::string::npos || colon == 0) return tavrelUrl;
  KorUnicodeString url(std::string_view(text).substr(0, colon));
  url += kdq::internal::kQuendaPath;
  return url;
}
std::string Encoded(const KorUnicodeString& value) {
  KorUnicodeString encoded;
  KorDQSustainabilityToolbox::EncodeURI(value, encoded);
  return encoded.Utf8();
}
}  // namespace

KorDQSustainabilityRequestPayload::KorDQSustainabilityRequestPayload() {
  // A constructor has no code to return: fields that cannot all be made for want of memory
  // leave the payload without any, marked so that a client refuses to send it.
  kdq::internal::GuardedHere([this] { AddDefaultFields(); },
                             [this](bool) noexcept {
                               fields_.clear();
                               incomplete_ = true;
                             });
}

void KorDQSustainabilityRequestPayload::AddDefaultFields() {
  // Each value the environment cannot give is simply left out of the body.
  KorUnicodeString forwardedHost, tavrelUrl, tenant, userId, ticket, second;
  KorDQSustainabilityToolbox::GetForwardedHost(forwardedHost);
  KorDQSustainabilityToolbox::GetTavrelAndTenant(tavrelUrl, tenant);
  KorDQSustainabilityToolbox::GetUserId(userId);
  KorDQSustainabilityToolbox::GetTavrelLoginTicket(ticket, second);

  // Every value is percent-encoded once: a "&", "=", "+" or "%" in a ticket or a user id would
  // otherwise cut the field, add one or arrive changed.
  std::unordered_map<std::string, std::string> fields;
  if (!forwardedHost.IsEmpty()) fields["10X-Forwarded-Host"] = Encoded(forwardedHost);
  if (!tavrelUrl.IsEmpty()) {
    // The body goes to whichever index host the controller names: no userinfo of the Tavrel
    // URL travels with it.
    tavrelUrl = KorUnicodeString(KorSecretStripUserinfo(tavrelUrl.Utf8()));
    KorUnicodeString server = tavrelUrl;
    server.ReplaceAll(kdq::internal::kQuendaPath, "");
    fields["serverTavrel"] = Encoded(server);
    fields["urlTavrel"] = Encoded(QuendaUrl(tavrelUrl));
  }
  if (!ticket.IsEmpty()) fields["ticketTavrel"] = Encoded(ticket);
  if (!userId.IsEmpty()) fields["userID"] = Encoded(userId);
  fields_.swap(fields);
}

// Both carry every field of the source (assigning an object to itself leaves it as it was).
// A copy that runs out of memory is an incomplete payload; an assignment that does leaves the
// target as it was. Neither throws.
KorDQSustainabilityRequestPayload::KorDQSustainabilityRequestPayload(const KorDQSustainabilityRequestPayload& other)
    : KorBaseUnknown(other), incomplete_(other.incomplete_) {
  kdq::internal::GuardedHere([&] { fields_ = other.fields_; },
                             [this](bool) noexcept {
                               fields_.clear();
                               incomplete_ = true;
                             });
}
KorDQSustainabilityRequestPayload& KorDQSustainabilityRequestPayload::operator=(
    const KorDQSustainabilityRequestPayload& other) {
  kdq::internal::GuardedHere(
      [&] {
        std::unordered_map<std::string, std::string> copy = other.fields_;
        fields_.swap(copy);
        incomplete_ = other.incomplete_;
      },
      [](bool) noexcept {});
  return *this;
}

KorDQSustainabilityRequestPayload::~KorDQSustainabilityRequestPayload() = default;

KorHRESULT KorDQSustainabilityRequestPayload::SetElement(const std::string& name, const std::string& value) {
  return kdq::internal::Guarded([&] {
    std::string copy = value;
    fields_[name] = std::move(copy);
    return KOR_S_OK;
  });
}

KorHRESULT KorDQSustainabilityRequestPayload::GetElement(const std::string& name, std::string& value) {
  return kdq::internal::Guarded([&] {
    value = fields_[name];
    return KOR_S_OK;
  });
}

KorUnicodeString KorDQSustainabilityRequestPayload::toString() const {
  // The empty text when memory runs out: a part of the body would read as the whole one.
  return kdq::internal::Guarded([this] { return Body(); }, [](bool) noexcept { return KorUnicodeString(); });
}

KorUnicodeString KorDQSustainabilityRequestPayload::Body() const {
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
