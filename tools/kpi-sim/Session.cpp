/*
 * Draws a run's credentials from the kernel's random source, builds the JSON session around them
 * and puts the text on disk. Tickets::Random has to come first, since SessionJson embeds two of
 * its three values; WithCaFile can then extend the finished text before WriteSessionFile stores it
 * unexamined. Random and WithCaFile report failure by throwing, while WriteSessionFile returns
 * false with a message.
 */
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
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace kpisim {
namespace {

// Reads 16 bytes and writes each as two digits, high half first, so 0xAF becomes "af" and the
// result has 32 characters.
std::string RandomHex(int fd) {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of input counts as failure too; otherwise the loop would spin, or a ticket would keep
    // zero bytes.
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

// The match is exact, so "Cloud" gives nothing.
std::optional<Layout> ParseLayout(std::string_view text) {
  if (text == "onpremise") return Layout::OnPremise;
  if (text == "cloud") return Layout::Cloud;
  return std::nullopt;
}

Tickets Tickets::Random() {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open /dev/urandom: ") + std::strerror(errno));
  Tickets tickets;
  // The descriptor is a plain int, so it must be closed by hand before the exception travels on.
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

// The login ticket is left out: the login service's answer hands it over. In the on-premise layout
// ardentisUrl stays in the document as an empty string.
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

std::string WithCaFile(const std::string& session, const std::string& caFile) {
  namespace json = boost::json;
  json::value doc = json::parse(session);
  json::object* top = doc.if_object();
  if (!top) throw std::runtime_error("the session is not a JSON object");
  // operator[] adds a null member when "http" is absent, and the next line turns that, or any
  // other non-object, into an object. An existing object keeps its other settings.
  json::value& http = (*top)["http"];
  if (!http.is_object()) http = json::object{};
  http.as_object()["caFile"] = caFile;
  return json::serialize(doc) + "\n";
}

bool WriteSessionFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
  // The file holds tickets and its name comes from the command line, possibly in a shared
  // directory: never follow a link planted there, and never write into a file someone else owns.
  // The text goes to a fresh private file beside it, which then replaces the name: an existing
  // file is never truncated or opened, and a reader never sees half a session.
  struct stat existing {};
  // lstat describes the name itself, where stat would follow a link and hide it. ENOENT is the one
  // error that lets the write go on, as there is nothing to replace.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      error = "refusing to write the session file " + path.string() +
              ": it is a symbolic link; remove it or name another file";
      return false;
    }
    if (!S_ISREG(existing.st_mode)) {
      error = "refusing to write the session file " + path.string() + ": it is not a regular file";
      return false;
    }
    if (existing.st_uid != ::geteuid()) {
      error = "refusing to write the session file " + path.string() +
              ": it belongs to another user; remove it or name another file";
      return false;
    }
  } else if (errno != ENOENT) {
    error = "cannot write session file " + path.string() + ": " + std::strerror(errno);
    return false;
  }

  // The temporary file sits in the target's directory because rename cannot cross file systems.
  // mkostemp overwrites the six X in place, so temp then holds the real name.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) {
    error = "cannot write session file " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // The message is built before unlink, which could change errno. Callers close the descriptor
  // themselves.
  auto fail = [&](const char* what) {
    error = std::string(what) + " session file " + path.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  };
  // mkostemp already gives 0600; say so whatever the umask did not take away.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return fail("cannot restrict");
  }
  size_t written = 0;
  // A write may take only part of the text, so the loop resumes behind what was accepted. Empty
  // text skips it and gives an empty file.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("cannot write");
    }
    written += static_cast<size_t>(n);
  }
  // close can report a write error that came late, so it is checked before the rename, while the
  // old file is still in place.
  if (::close(fd) != 0) return fail("cannot write");
  // rename replaces the name itself, never what a link there would point to.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot write");
  return true;
}

}  // namespace kpisim
