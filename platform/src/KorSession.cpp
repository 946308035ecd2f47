// The session: tenant data, start-up arguments, security parameters and login tickets of the
// running client, read from a JSON file (KOR_SESSION) or handed over by the host.
//
// One process-wide state behind a mutex. Readers copy what they need out under the lock. The
// file named by KOR_SESSION is read at most once, on first use, and only when no host has set,
// loaded or cleared the session before.
//
// A session is all or nothing: a text that is not JSON, or a known member of the wrong type,
// gives no session at all (a half-read session would make discovery fail in confusing ways
// later). An unknown member is read past with a warning that names the nearest known one (a
// misspelt "caFle" would otherwise run with the system's bundle in silence); the warnings go to
// the session's trace channel and stay with the session for the host (KorSessionWarnings).
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorAdpPublicSecurityServices.h"
#include "KorCoreInternal.h"
#include "KorGetEnv.h"
#include "KorHttpTransport.h"
#include "KorLocalFile.h"
#include "KorOmxJsonImpl.h"
#include "KorSecretMask.h"
#include "KorSession.h"
#include "KorTrace.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTSGetArg.h"
#include "QelSysTenantData.h"

namespace json = boost::json;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Session {
  struct Tenant {
    std::string id, platformUrl, loginServiceUrl, tavrelUrl, ardentisUrl;
  };
  struct TicketAuth {
    std::string ticket, second;
    KorHRESULT code = KOR_S_OK;
  };
  std::optional<Tenant> tenant;
  Pairs args;  // document order
  std::optional<std::array<std::string, 4>> security;
  std::optional<TicketAuth> ticketAuth;
  std::string caFile;
  std::uint64_t maxBodyBytes = 0;  // "http.maxBodyBytes"; 0: not given
  std::vector<std::string> warnings;

  // The trace masks the session's credentials from the moment it is known.
  void RegisterSecrets() const {
    for (const auto& [name, value] : args) {
      if (name == "Tk") KorTraceAddSecret(value);
      if (name == "Url") KorSecretAddUrlPassword(value);
    }
    if (ticketAuth) KorTraceAddSecret(ticketAuth->ticket);
    // A password in a URL's userinfo is masked by its place in any URL; registered, an echo
    // of it anywhere else is masked too.
    if (tenant) {
      for (const std::string* url :
           {&tenant->platformUrl, &tenant->loginServiceUrl, &tenant->tavrelUrl, &tenant->ardentisUrl})
        KorSecretAddUrlPassword(*url);
    }
  }

  bool HoldsTicket() const {
    for (const auto& [name, value] : args)
      if (name == "Tk" && !value.empty()) return true;
    return ticketAuth && !ticketAuth->ticket.empty();
  }
};

struct State {
  std::mutex mutex;
  bool settled = false;  // true once KOR_SESSION was read or a host decided
  std::optional<Session> session;
  Pairs hostArgs;
};

State& Global() {
  static auto* state = new State();  // never destroyed: readers may run during static destruction
  return *state;
}

// --- reading the JSON text ---------------------------------------------------------------------

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

bool ReadString(const json::object& o, const char* name, const std::string& path, std::string& out,
                std::string& reason) {
  const json::value* v = o.if_contains(name);
  if (!v) return true;
  if (!v->is_string()) {
    reason = "member " + Quoted(path + "." + name) + " is not a string";
    return false;
  }
  out.assign(v->get_string().data(), v->get_string().size());
  return true;
}

// The object `name` of `top` in `member`, null when there is none; false when the member is
// there but not an object.
bool MemberObject(const json::object& top, const char* name, const json::object*& member, std::string& reason) {
  member = nullptr;
  const json::value* v = top.if_contains(name);
  if (!v) return true;
  if (!v->is_object()) {
    reason = "member " + Quoted(name) + " is not an object";
    return false;
  }
  member = &v->get_object();
  return true;
}

// A result code, written either as a signed 32-bit number or as its unsigned 32-bit form
// (2147500037 for 0x80004005, as such codes are often printed).
bool ReadCode(const json::value& v, KorHRESULT& code) {
  long long n;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64() && v.get_uint64() <= 0xFFFFFFFFull) {
    n = static_cast<long long>(v.get_uint64());
  } else {
    return false;
  }
  if (n < INT32_MIN || n > 0xFFFFFFFFll) return false;
  code = static_cast<KorHRESULT>(static_cast<std::uint32_t>(n));
  return true;
}

// Each reader below takes one member of the session's top object into `s`. A member that is
// absent is left unset; one that is there but not as a session holds it gives false and the
// reason.

bool ReadTenant(const json::object& top, Session& s, std::string& reason) {
  const json::object* tenant;
  if (!MemberObject(top, "tenant", tenant, reason)) return false;
  if (!tenant) return true;
  Session::Tenant t;
  if (!ReadString(*tenant, "id", "tenant", t.id, reason) ||
      !ReadString(*tenant, "platformUrl", "tenant", t.platformUrl, reason) ||
      !ReadString(*tenant, "loginServiceUrl", "tenant", t.loginServiceUrl, reason) ||
      !ReadString(*tenant, "tavrelUrl", "tenant", t.tavrelUrl, reason) ||
      !ReadString(*tenant, "ardentisUrl", "tenant", t.ardentisUrl, reason))
    return false;
  s.tenant = std::move(t);
  return true;
}

bool ReadArgs(const json::object& top, Session& s, std::string& reason) {
  const json::object* args;
  if (!MemberObject(top, "args", args, reason)) return false;
  if (!args) return true;
  for (const json::key_value_pair& arg : *args) {
    const std::string name(arg.key().data(), arg.key().size());
    if (!arg.value().is_string()) {
      reason = "member " + Quoted("args." + name) + " is not a string";
      return false;
    }
    s.args.emplace_back(name, std::string(arg.value().get_string().data(), arg.value().get_string().size()));
  }
  return true;
}

bool ReadSecurity(const json::object& top, Session& s, std::string& reason) {
  const json::value* security = top.if_contains("security");
  if (!security) return true;
  if (!security->is_array()) {
    reason = "member \"security\" is not an array";
    return false;
  }
  const json::array& values = security->get_array();
  if (values.size() > 4) {
    reason = "member \"security\" has more than four elements";
    return false;
  }
  std::array<std::string, 4> parts;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_string()) {
      reason = "element " + std::to_string(i + 1) + " of \"security\" is not a string";
      return false;
    }
    parts[i].assign(values[i].get_string().data(), values[i].get_string().size());
  }
  s.security = std::move(parts);
  return true;
}

bool ReadTicketAuth(const json::object& top, Session& s, std::string& reason) {
  const json::object* auth;
  if (!MemberObject(top, "loginTicketAuth", auth, reason)) return false;
  if (!auth) return true;
  Session::TicketAuth a;
  if (!ReadString(*auth, "ticket", "loginTicketAuth", a.ticket, reason) ||
      !ReadString(*auth, "second", "loginTicketAuth", a.second, reason))
    return false;
  if (const json::value* code = auth->if_contains("code"); code && !ReadCode(*code, a.code)) {
    reason = "member \"loginTicketAuth.code\" is not a 32-bit integer";
    return false;
  }
  s.ticketAuth = std::move(a);
  return true;
}

bool ReadHttp(const json::object& top, Session& s, std::string& reason) {
  const json::object* http;
  if (!MemberObject(top, "http", http, reason)) return false;
  if (!http) return true;
  if (!ReadString(*http, "caFile", "http", s.caFile, reason)) return false;
  const json::value* bound = http->if_contains("maxBodyBytes");
  if (!bound) return true;
  const std::uint64_t n = bound->is_uint64()                            ? bound->get_uint64()
                          : bound->is_int64() && bound->get_int64() > 0 ? static_cast<std::uint64_t>(bound->get_int64())
                                                                        : 0;
  if (n == 0) {
    reason = "member \"http.maxBodyBytes\" is not a whole number above 0";
    return false;
  }
  s.maxBodyBytes = n;
  return true;
}

// --- members nobody reads ------------------------------------------------------------------------

// The members each object of a session may hold; the readers above read these and no others.
constexpr std::string_view kTopMembers[] = {"tenant", "args", "security", "loginTicketAuth", "http"};
constexpr std::string_view kTenantMembers[] = {"id", "platformUrl", "loginServiceUrl", "tavrelUrl", "ardentisUrl"};
constexpr std::string_view kTicketAuthMembers[] = {"ticket", "second", "code"};
constexpr std::string_view kHttpMembers[] = {"caFile", "maxBodyBytes"};
// The start-up arguments the library reads. "args" is an open map (a host may read others), so
// only a name that differs from one of these by letter case alone is a likely mistake.
constexpr std::string_view kKnownArgs[] = {"User", "Tk", "Url", "tenant"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between two names, letter case aside: a misspelling is one or two.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

template <std::size_t N>
bool Known(std::string_view name, const std::string_view (&known)[N]) {
  return std::ranges::find(known, name) != std::end(known);
}

// The known name nearest to `name`, or "" when none is near enough to be what was meant.
template <std::size_t N>
std::string_view Nearest(std::string_view name, const std::string_view (&known)[N]) {
  std::string_view best;
  std::size_t bestDistance = SIZE_MAX;
  for (std::string_view k : known) {
    const std::size_t d = Distance(name, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  const std::size_t allowed = std::max<std::size_t>(2, std::min(name.size(), best.size()) / 3);
  return bestDistance <= allowed ? best : std::string_view();
}

template <std::size_t N>
std::string KnownList(const std::string_view (&known)[N]) {
  std::string list;
  for (std::string_view k : known) {
    if (!list.empty()) list += ", ";
    list += k;
  }
  return list;
}

// The members of `object` (at `path`, "" for the top) that no reader takes, one warning each.
template <std::size_t N>
void WarnUnknown(const json::object& object, const std::string& path, const std::string_view (&known)[N],
                 std::vector<std::string>& warnings) {
  for (const json::key_value_pair& member : object) {
    const std::string_view name(member.key().data(), member.key().size());
    if (Known(name, known)) continue;
    std::string warning = (path.empty() ? "" : path + ".") + std::string(name) + ": unknown member; ";
    const std::string_view nearest = Nearest(name, known);
    warning +=
        nearest.empty() ? "the known ones are " + KnownList(known) : "did you mean " + std::string(nearest) + "?";
    warnings.push_back(std::move(warning));
  }
}

void WarnAboutArgs(const json::object& args, std::vector<std::string>& warnings) {
  for (const json::key_value_pair& member : args) {
    const std::string_view name(member.key().data(), member.key().size());
    if (Known(name, kKnownArgs)) continue;
    for (std::string_view k : kKnownArgs) {
      if (k.size() != name.size() || Distance(name, k) != 0) continue;
      warnings.push_back("args." + std::string(name) + ": no start-up argument is read by that name; did you mean " +
                         std::string(k) + "? (their names are compared with their letter case)");
      break;
    }
  }
}

void WarnAboutMembers(const json::object& top, std::vector<std::string>& warnings) {
  WarnUnknown(top, "", kTopMembers, warnings);
  const auto inner = [&top](const char* name) -> const json::object* {
    const json::value* v = top.if_contains(name);
    return v && v->is_object() ? &v->get_object() : nullptr;
  };
  if (const json::object* o = inner("tenant")) WarnUnknown(*o, "tenant", kTenantMembers, warnings);
  if (const json::object* o = inner("loginTicketAuth"))
    WarnUnknown(*o, "loginTicketAuth", kTicketAuthMembers, warnings);
  if (const json::object* o = inner("http")) WarnUnknown(*o, "http", kHttpMembers, warnings);
  if (const json::object* o = inner("args")) WarnAboutArgs(*o, warnings);
}

// The JSON text as one value, read with the platform's parse options.
bool ParseJson(std::string_view text, json::value& root, std::string& reason) {
  try {
    json::parser parser(json::storage_ptr(), KorOmxJsonParseOptions());
    json::error_code ec;
    const std::size_t used = parser.write(text.data(), text.size(), ec);
    if (ec) {
      reason = "not valid JSON (" + ec.message() + " at offset " + std::to_string(used) + ")";
      return false;
    }
    root = parser.release();
  } catch (const std::exception& e) {
    reason = std::string("cannot be read: ") + e.what();
    return false;
  }
  return true;
}

bool ParseSession(std::string_view text, Session& out, std::string& reason) {
  json::value root;
  if (!ParseJson(text, root, reason)) return false;
  if (!root.is_object()) {
    reason = "not a JSON object";
    return false;
  }
  const json::object& top = root.get_object();
  Session s;
  if (!ReadTenant(top, s, reason) || !ReadArgs(top, s, reason) || !ReadSecurity(top, s, reason) ||
      !ReadTicketAuth(top, s, reason) || !ReadHttp(top, s, reason))
    return false;
  WarnAboutMembers(top, s.warnings);
  out = std::move(s);
  return true;
}

// --- reading the file --------------------------------------------------------------------------

void PrintLine(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Each warning of a session as a line of the session's trace, once, when it is read.
void TraceWarnings(const Session& s, const char* path) noexcept {
  KorTrace& trace = KorSessionTrace();
  if (!trace.IsActive()) return;
  try {
    for (const std::string& warning : s.warnings)
      trace.TraPutLN("[W] session" + (path ? " file " + std::string(path) : std::string()) + ": " + warning);
  } catch (...) {
    // A line that cannot be made is left out; the host still has the warnings.
  }
}

// A session is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxSessionBytes = std::size_t{16} << 20;

// Reads and checks the file; on success `out` is the session and a ticket in a file that
// others may read has been warned about.
KorHRESULT ReadSessionFile(const char* path, Session& out, std::string& reason) {
  // A FIFO or a device named by mistake must not hang the client: only a regular file is read.
  std::string text;
  KorLocalFileInfo info;
  const KorHRESULT rc = KorReadLocalFile(path, kMaxSessionBytes, text, &info);
  if (KorFailed(rc)) {
    reason = info.reason;
    return info.notRegular ? KOR_E_INVALIDDATA : rc;
  }
  if (!ParseSession(text, out, reason)) return KOR_E_INVALIDDATA;
  if ((info.mode & 077) != 0 && out.HoldsTicket()) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.mode & 07777u);
    PrintLine(std::string("kor: warning: session file ") + path +
              " holds a login ticket and is open to group or others (mode " + mode + "); run: chmod 600 " + path);
  }
  return KOR_S_OK;
}

// With the lock held. A failure leaves no session; the reason goes to `error` when the caller
// asked for it, else to standard error.
KorHRESULT LoadFileLocked(State& state, const char* path, std::string* error) {
  state.settled = true;
  state.session.reset();
  Session s;
  std::string reason;
  const KorHRESULT rc = ReadSessionFile(path, s, reason);
  if (rc < 0) {
    if (error)
      *error = reason;
    else
      PrintLine(std::string("kor: session file ") + path + ": " + reason);
    return rc;
  }
  s.RegisterSecrets();
  TraceWarnings(s, path);
  state.session = std::move(s);
  return rc;
}

// With the lock held: the session, read from KOR_SESSION on first use.
const Session* Current(State& state) {
  if (!state.settled) {
    state.settled = true;
    const char* path = KorGetEnv("KOR_SESSION");
    if (path && *path) LoadFileLocked(state, path, nullptr);
  }
  return state.session ? &*state.session : nullptr;
}

KorUnicodeString Text(const std::string& s) { return KorUnicodeString(s.data(), s.size()); }

KorHRESULT TenantData(QelSysTenantData& data) {
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  const Session* s = Current(state);
  if (!s || !s->tenant) return KOR_E_FAIL;
  data.TenantId = Text(s->tenant->id);
  data.PlatformUrl = Text(s->tenant->platformUrl);
  data.LoginServiceUrl = Text(s->tenant->loginServiceUrl);
  data.TavrelUrl = Text(s->tenant->tavrelUrl);
  data.ArdentisUrl = Text(s->tenant->ardentisUrl);
  return KOR_S_OK;
}

}  // namespace

// --- the host's side ---------------------------------------------------------------------------

KorHRESULT KorSessionSetJSON(const std::string& json, std::string* error) {
  Session s;
  std::string reason;
  const bool ok = ParseSession(json, s, reason);
  if (ok) s.RegisterSecrets();
  if (ok) TraceWarnings(s, nullptr);
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.settled = true;
  if (!ok) {
    state.session.reset();
    if (error) *error = reason;
    return KOR_E_INVALIDDATA;
  }
  state.session = std::move(s);
  return KOR_S_OK;
}

KorHRESULT KorSessionLoadFile(const char* path, std::string* error) {
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!path || !*path) {
    state.settled = true;
    state.session.reset();
    if (error) *error = "no file name";
    return KOR_E_INVALIDARG;
  }
  return LoadFileLocked(state, path, error);
}

void KorSessionClear() {
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.settled = true;
  state.session.reset();
}

void KorSessionSetHostArgs(const std::vector<std::string>& args) {
  // "-Name value" pairs; anything else between them is skipped. A last "-Name" without a value
  // reads as empty.
  Pairs pairs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') continue;
    std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    if (a == "-Tk") KorTraceAddSecret(value);
    if (a == "-Url") KorSecretAddUrlPassword(value);
    pairs.emplace_back(a.substr(1), std::move(value));
    ++i;
  }
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.hostArgs = std::move(pairs);
}

KorTrace& KorSessionTrace() {
  // Built in place, never destroyed and without allocating: the first session read may come when
  // memory is short, or while the process exits.
  alignas(KorTrace) static unsigned char storage[sizeof(KorTrace)];
  static KorTrace* const trace = [] {
    const char* own = KorGetEnv("KorSessionTrace");
    const char* all = KorGetEnv("KorDQTrace");
    const bool on = (own && *own) || (all && *all);
    return new (storage) KorTrace("KorSessionTrace", "Warnings of the session reader",
                                  on ? KorTraMode_On : KorTraMode_Off, "STDERR", 4096);
  }();
  return *trace;
}

KorHRESULT KorSessionWarnings(std::vector<std::string>& warnings) noexcept {
  warnings.clear();
  try {
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (const Session* s = Current(state)) warnings = s->warnings;
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    warnings.clear();
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    warnings.clear();
    return KOR_E_FAIL;  // the lock refused
  }
}

std::string KorSessionHttpCAFile() {
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  const Session* s = Current(state);
  return s ? s->caFile : std::string();
}

std::uint64_t KorSessionHttpMaxBodyBytes() {
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  const Session* s = Current(state);
  return s ? s->maxBodyBytes : 0;
}

void KorSessionBackToStart() {
  State& state = Global();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.settled = false;
  state.session.reset();
  state.hostArgs.clear();
}

// --- the readers -------------------------------------------------------------------------------

KorHRESULT QelSysGetCurrentTenantData(QelSysTenantData& data) { return TenantData(data); }

// The session file holds what the central authentication would have confirmed, so both reads
// give the same record.
KorHRESULT QelSysGetCurrentTenantDataNoCAS(QelSysTenantData& data) { return TenantData(data); }

// The argument list is the session's "args" in document order, each overridden by the host's
// pair of the same name, followed by the host's other pairs. `position` is the index where the
// search starts (0 or less: the whole list). It is not written: callers share one variable
// across calls and expect every name to be found wherever it stands.
KorHRESULT QelSysTSGetArg(const char* name, int& position, KorSysTSUnicodeString& value) {
  std::string found;
  bool present = false;
  if (name) {
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Session* s = Current(state);
    Pairs list = s ? s->args : Pairs();
    for (const auto& [hostName, hostValue] : state.hostArgs) {
      bool replaced = false;
      for (auto& [n, v] : list)
        if (n == hostName) {
          v = hostValue;
          replaced = true;
        }
      if (!replaced) list.emplace_back(hostName, hostValue);
    }
    for (std::size_t i = position > 0 ? static_cast<std::size_t>(position) : 0; i < list.size(); ++i)
      if (list[i].first == name) {
        found = list[i].second;
        present = true;
        break;
      }
  }
  value = Text(found);
  if (!name) return KOR_E_INVALIDARG;
  return present ? KOR_S_OK : KOR_E_FAIL;
}

KorHRESULT KorAdpPublicSecurityServices::GetSecurityParameters(const char* request, KorString& first, KorString& second,
                                                               KorString& third, KorString& fourth) {
  std::array<std::string, 4> parts;
  bool present = false;
  {
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Session* s = Current(state);
    if (s && s->security) {
      parts = *s->security;
      present = true;
    }
  }
  first = KorString(parts[0]);
  second = KorString(parts[1]);
  third = KorString(parts[2]);
  fourth = KorString(parts[3]);
  return present ? KOR_S_OK : KOR_E_FAIL;
}

// The ticket is the session's whatever server, user or choice is asked for: the session file
// stands for a client that is signed in to one tenant. The outputs are left as they were when
// the session has no "loginTicketAuth"; the third output is always emptied otherwise.
KorHRESULT QelSysGetLoginTicketAuth(const KorUnicodeString& serverUrl, const KorUnicodeString& userId,
                                    const KorUnicodeString& authChoice, const KorUnicodeString& tenantId,
                                    KorUnicodeString& ticket, KorUnicodeString& second, KorUnicodeString& third) {
  Session::TicketAuth auth;
  {
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Session* s = Current(state);
    if (!s || !s->ticketAuth) return KOR_E_FAIL;
    auth = *s->ticketAuth;
  }
  ticket = Text(auth.ticket);
  second = Text(auth.second);
  third = KorUnicodeString();
  return auth.code;
}
