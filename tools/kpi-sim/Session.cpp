#include "Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace kpisim {
namespace {

std::string RandomHex(int fd) {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot read /dev/urandom");
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

}  // namespace

std::optional<Layout> ParseLayout(std::string_view text) {
  if (text == "onpremise") return Layout::OnPremise;
  if (text == "cloud") return Layout::Cloud;
  return std::nullopt;
}

Tickets Tickets::Random() {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open /dev/urandom: ") + std::strerror(errno));
  Tickets tickets;
  try {
    tickets.startup = RandomHex(fd);
    tickets.platform = RandomHex(fd);
    tickets.login = RandomHex(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return tickets;
}

const char* TenantId(Layout layout) { return layout == Layout::Cloud ? "Acme" : "OnPremise"; }

std::string SessionJson(Layout layout, const std::string& baseUrl, const Tickets& tickets) {
  namespace json = boost::json;
  const std::string tenant = TenantId(layout);
  json::object doc;
  doc["tenant"] = json::object{
      {"id", tenant},
      {"platformUrl", baseUrl + "/platform"},
      {"loginServiceUrl", baseUrl + "/keyhall"},
      {"tavrelUrl", baseUrl + "/quenda"},
      {"ardentisUrl", layout == Layout::Cloud ? baseUrl + "/Ardentis" : std::string()},
  };
  doc["args"] = json::object{
      {"User", kUser},
      {"Tk", tickets.startup},
      {"Url", baseUrl + "/quenda"},
      {"tenant", tenant},
  };
  doc["security"] = json::array{kUser, "CompanyA", "CommonSpace", "ctx::KPIEngineer"};
  doc["loginTicketAuth"] = json::object{{"ticket", tickets.platform}, {"second", "quenda"}, {"code", 0}};
  return json::serialize(doc) + "\n";
}

bool WriteSessionFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write session file " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // An existing file keeps its old mode through O_CREAT; narrow it before any credential lands.
  if (::fchmod(fd, 0600) != 0) {
    error = "cannot restrict session file " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write session file " + path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    error = "cannot write session file " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kpisim
