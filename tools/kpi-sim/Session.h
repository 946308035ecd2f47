// Session.h: the client session that goes with one run of the simulator.
//
// A run invents three credentials: the start-up ticket handed to the client on its command line
// (Tk), the ticket the platform issues for the PLM server, and the ticket the login service
// hands out. The session file tells the client where the services are and holds the first two;
// it is written with mode 0600 because it carries credentials.
//
// Thread rules: plain values and free functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kpisim {

enum class Layout { OnPremise, Cloud };

std::optional<Layout> ParseLayout(std::string_view text);  // "onpremise" or "cloud"

struct Tickets {
  std::string startup;   // start-up argument "Tk"
  std::string platform;  // "loginTicketAuth" ticket
  std::string login;     // answer of the login service

  // Three independent 128-bit tickets in hex, from /dev/urandom. Throws std::runtime_error when
  // no randomness is available.
  static Tickets Random();

  bool IsServerTicket(std::string_view ticket) const {
    return !ticket.empty() && (ticket == startup || ticket == platform);
  }
  bool IsAnyTicket(std::string_view text) const {
    return !text.empty() && (text == startup || text == platform || text == login);
  }
};

// The identity of the simulated user, fixed for every run.
inline constexpr const char* kUser = "jdoe";
inline constexpr const char* kSecurityContext = "ctx::KPIEngineer.CompanyA.CommonSpace";

// Tenant identifier of the layout: "Acme" (cloud) or "OnPremise".
const char* TenantId(Layout layout);

// The session document for a simulator reachable at baseUrl (http://127.0.0.1:PORT).
std::string SessionJson(Layout layout, const std::string& baseUrl, const Tickets& tickets);

// `session` with "http": {"caFile": caFile} set, for a client to trust the simulator's HTTPS.
// Throws std::runtime_error when `session` is not a JSON object.
std::string WithCaFile(const std::string& session, const std::string& caFile);

// Writes text to path with mode 0600, through a private file in the same directory that then
// replaces the name. Refuses a path that is a symbolic link, not a regular file, or a file of
// another user; an existing file is never opened. Returns false and a one-line message in error
// on failure.
bool WriteSessionFile(const std::filesystem::path& path, const std::string& text, std::string& error);

}  // namespace kpisim
