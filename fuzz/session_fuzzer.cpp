// The session reader on any text, handed over in memory and read from a file: both ways give
// the same verdict, and the readers give exactly what an independent reading of the text with
// Boost.JSON says the session holds (tenant data, start-up arguments, security parameters,
// login ticket and its code, CA file), or no session at all when a known member has the
// wrong type. The session's tickets are then known to the trace.
#include <boost/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorAdpPublicSecurityServices.h"
#include "KorSession.h"
#include "KorTrace.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTSGetArg.h"
#include "QelSysTenantData.h"

namespace {

namespace json = boost::json;

// Runs one input through the session loader twice, from memory and from a temporary file, and
// compares the outcome with a model built apart from it. Read parses the text with Boost.JSON into
// a Model and gives the expected verdict; the loader's verdict must match. CheckSession or
// CheckNoSession then questions the platform's public readers, which take no session argument and
// answer from state the last load left in the process. That is why the checks follow each load
// directly and the session is cleared before the next input.
std::string FilePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps fuzzers running side by side from overwriting each other's file; an
    // empty TMPDIR counts as unset.
    return std::string(dir && *dir ? dir : "/tmp") + "/kordq_session_fuzz_" + std::to_string(getpid()) + ".json";
  }();
  return path;
}

// The platform's strings end at a zero character.
std::string Cut(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

// Holds strings whole, zero characters included; they are cut only where a reader is expected to
// cut. The optionals tell an absent member from one that is present but empty.
struct Model {
  struct Tenant {
    std::string id, platformUrl, loginServiceUrl, tavrelUrl, ardentisUrl;
  };
  std::optional<Tenant> tenant;
  std::vector<std::pair<std::string, std::string>> args;
  std::optional<std::array<std::string, 4>> security;
  // Needed because an empty loginTicketAuth object is valid and leaves the same empty strings and
  // code 0 as no object at all.
  bool hasAuth = false;
  std::string ticket, second;
  long long code = 0;
  std::string caFile;
};

// An absent member succeeds and leaves `out` as it was; any other type, null included, fails.
bool OptionalString(const json::object& o, const char* name, std::string& out) {
  const json::value* v = o.if_contains(name);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// What the text says the session is; false when it is no session.
bool Read(std::string_view text, Model& m) {
  // On false, `m` may be partly filled, for instance with a good tenant followed by bad args, so
  // callers use it only after true.
  bool ok = false;
  const json::value root = kordqfuzz::ParseJson(text, ok);
  if (!ok || !root.is_object()) return false;
  const json::object& top = root.get_object();
  if (const json::value* t = top.if_contains("tenant")) {
    if (!t->is_object()) return false;
    Model::Tenant tenant;
    const json::object& o = t->get_object();
    if (!OptionalString(o, "id", tenant.id) || !OptionalString(o, "platformUrl", tenant.platformUrl) ||
        !OptionalString(o, "loginServiceUrl", tenant.loginServiceUrl) ||
        !OptionalString(o, "tavrelUrl", tenant.tavrelUrl) || !OptionalString(o, "ardentisUrl", tenant.ardentisUrl))
      return false;
    m.tenant = tenant;
  }
  if (const json::value* a = top.if_contains("args")) {
    if (!a->is_object()) return false;
    for (const json::key_value_pair& kv : a->get_object()) {
      if (!kv.value().is_string()) return false;
      m.args.emplace_back(std::string(kv.key()), std::string(kv.value().get_string()));
    }
  }
  if (const json::value* s = top.if_contains("security")) {
    // Fewer than four entries are valid and leave the rest empty: ["a","b"] reads as "a", "b", "",
    // "". A fifth entry refuses the whole session.
    if (!s->is_array() || s->get_array().size() > 4) return false;
    std::array<std::string, 4> parts;
    for (std::size_t i = 0; i < s->get_array().size(); ++i) {
      if (!s->get_array()[i].is_string()) return false;
      parts[i] = std::string(s->get_array()[i].get_string());
    }
    m.security = parts;
  }
  if (const json::value* l = top.if_contains("loginTicketAuth")) {
    if (!l->is_object()) return false;
    const json::object& o = l->get_object();
    if (!OptionalString(o, "ticket", m.ticket) || !OptionalString(o, "second", m.second)) return false;
    if (const json::value* c = o.if_contains("code")) {
      // Accepts a 32-bit code in signed or unsigned spelling, -2147483648 to 4294967295. A number
      // with a fraction, such as 1.0, parses as a double and is refused.
      if (c->is_int64() && c->get_int64() >= INT32_MIN && c->get_int64() <= 0xFFFFFFFFll)
        m.code = c->get_int64();
      else if (c->is_uint64() && c->get_uint64() <= 0xFFFFFFFFull)
        m.code = static_cast<long long>(c->get_uint64());
      else
        return false;
    }
    m.hasAuth = true;
  }
  // No presence flag here: a missing http, a missing caFile and an empty caFile all expect an
  // empty path.
  if (const json::value* h = top.if_contains("http")) {
    if (!h->is_object() || !OptionalString(h->get_object(), "caFile", m.caFile)) return false;
  }
  return true;
}

void CheckNoSession() {
  QelSysTenantData data;
  KORDQ_FUZZ_CHECK(QelSysGetCurrentTenantData(data) < 0);
  int position = 0;
  KorSysTSUnicodeString value;
  KORDQ_FUZZ_CHECK(QelSysTSGetArg("Tk", position, value) < 0 && value.Utf8().empty());
  // The preset text shows that a failed call leaves the ticket alone, whereas the argument reader
  // above must hand back an empty value.
  KorUnicodeString ticket("unchanged"), second, third;
  KORDQ_FUZZ_CHECK(QelSysGetLoginTicketAuth("", "", "", "", ticket, second, third) < 0 && ticket == "unchanged");
  KORDQ_FUZZ_CHECK(KorSessionHttpCAFile().empty());
}

void CheckSession(const Model& m) {
  QelSysTenantData data;
  const KorHRESULT tenantCode = QelSysGetCurrentTenantData(data);
  KORDQ_FUZZ_CHECK((tenantCode >= 0) == m.tenant.has_value());
  if (m.tenant) {
    KORDQ_FUZZ_CHECK(data.TenantId.Utf8() == Cut(m.tenant->id));
    KORDQ_FUZZ_CHECK(data.PlatformUrl.Utf8() == Cut(m.tenant->platformUrl));
    KORDQ_FUZZ_CHECK(data.LoginServiceUrl.Utf8() == Cut(m.tenant->loginServiceUrl));
    KORDQ_FUZZ_CHECK(data.TavrelUrl.Utf8() == Cut(m.tenant->tavrelUrl));
    KORDQ_FUZZ_CHECK(data.ArdentisUrl.Utf8() == Cut(m.tenant->ardentisUrl));
  }
  // Each argument reads as the first one of its name; a name the list does not hold, as absent.
  for (const auto& [name, value] : m.args) {
    // The name is passed as a C string, so "a\0b" would look up "a" and be compared with the wrong
    // value.
    if (name.find('\0') != std::string::npos) continue;
    std::string want;
    for (const auto& [n, v] : m.args)
      if (n == name) {
        want = Cut(v);
        break;
      }
    int position = 0;
    // The preset text must be replaced even when the argument's value is empty.
    KorSysTSUnicodeString got("previous");
    KORDQ_FUZZ_CHECK(QelSysTSGetArg(name.c_str(), position, got) >= 0);
    KORDQ_FUZZ_CHECK(got.Utf8() == want && position == 0);
  }
  bool hasAbsent = false;
  // The input may itself contain the probe name, in which case the absence test would be wrong.
  for (const auto& arg : m.args) hasAbsent = hasAbsent || arg.first == "KorFuzzAbsent";
  if (!hasAbsent) {
    int position = 0;
    KorSysTSUnicodeString got("previous");
    KORDQ_FUZZ_CHECK(QelSysTSGetArg("KorFuzzAbsent", position, got) < 0 && got.Utf8().empty());
  }

  KorString parts[4];
  const KorHRESULT securityCode =
      KorAdpPublicSecurityServices::GetSecurityParameters("", parts[0], parts[1], parts[2], parts[3]);
  KORDQ_FUZZ_CHECK((securityCode >= 0) == m.security.has_value());
  // Compared without Cut: these strings must keep zero characters and what follows them.
  if (m.security)
    for (std::size_t i = 0; i < 4; ++i) KORDQ_FUZZ_CHECK(parts[i].str() == (*m.security)[i]);

  KorUnicodeString ticket("unchanged"), second("unchanged"), third("unchanged");
  const KorHRESULT authCode = QelSysGetLoginTicketAuth("", "", "", "", ticket, second, third);
  if (m.hasAuth) {
    // Going through uint32 makes -1 and 4294967295 the same expected result. The code may be
    // negative with a ticket present, so the strings are compared whatever its sign.
    KORDQ_FUZZ_CHECK(authCode == static_cast<KorHRESULT>(static_cast<std::uint32_t>(m.code)));
    KORDQ_FUZZ_CHECK(ticket.Utf8() == Cut(m.ticket) && second.Utf8() == Cut(m.second) && third.IsEmpty());
  } else {
    KORDQ_FUZZ_CHECK(authCode < 0 && ticket == "unchanged");
  }
  KORDQ_FUZZ_CHECK(KorSessionHttpCAFile() == m.caFile);

  // The credentials are known to the trace as soon as the session is.
  std::vector<std::string> secrets;
  for (const auto& [name, value] : m.args)
    if (name == "Tk") secrets.push_back(value);
  if (m.hasAuth) secrets.push_back(m.ticket);
  for (const std::string& s : secrets) {
    // Texts below the minimum length carry no masking promise. Up to the maximum the whole text
    // must become the mask; beyond it only the start is checked.
    if (s.size() < KorTraceMinSecretBytes) continue;
    const std::string masked = KorTraceMask(s);
    KORDQ_FUZZ_CHECK(masked.rfind(KorTraceSecretMask, 0) == 0);
    if (s.size() <= KorTraceMaxSecretBytes) KORDQ_FUZZ_CHECK(masked == KorTraceSecretMask);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kordqfuzz::Bytes(data, size));
  Model model;
  const bool valid = Read(text, model);

  std::string reason;
  const KorHRESULT rc = KorSessionSetJSON(text, &reason);
  KORDQ_FUZZ_CHECK((rc >= 0) == valid);
  // A refusal must explain itself; after a success the reason is left unchecked.
  KORDQ_FUZZ_CHECK(valid || !reason.empty());
  if (valid)
    CheckSession(model);
  else
    CheckNoSession();

  // The same text from a file: the same verdict and the same reason.
  const std::string path = FilePath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    std::fclose(f);
    ::chmod(path.c_str(), 0600);  // no warning about a ticket open to others
    // A partly written file could earn a different verdict from the full text, so it is not
    // loaded.
    if (written) {
      std::string fileReason;
      const KorHRESULT fileCode = KorSessionLoadFile(path.c_str(), &fileReason);
      KORDQ_FUZZ_CHECK((fileCode >= 0) == valid);
      KORDQ_FUZZ_CHECK(fileReason == reason);
      if (valid)
        CheckSession(model);
      else
        CheckNoSession();
    }
    std::remove(path.c_str());
  }
  // Without this, one input's tenant or ticket could still be in place when the next begins.
  KorSessionClear();
  kordqfuzz::EndOfInput();
  return 0;
}
