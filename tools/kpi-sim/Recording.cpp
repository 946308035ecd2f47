/*
 * Turns a directory of recorded exchanges into answer lists in memory, and later rewrites the
 * recorded addresses in a text to another base address. Load keeps one descriptor on the directory
 * and opens the session and the records relative to it, so a path swapped in the meantime cannot
 * redirect the reads. It lists and sorts the records and insists on unbroken numbering before it
 * parses the first of them. Rebased depends on the origins Load gathered, and without them returns
 * its text unchanged. Bad input ends in a FixtureError with a one-line message.
 */
#include "Recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Fixtures.h"

namespace kpisim {
namespace {

namespace json = boost::json;

// A session is small; a record holds one answer (the transport's bound is 256 MiB), escaped.
constexpr off_t kMaxSessionBytes = off_t{16} << 20;
constexpr off_t kMaxRecordBytes = off_t{1} << 30;

// A name as one line of a message, whatever bytes it holds.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes would break the one-line promise or steer a terminal, so a newline in a file
    // name comes out as the four characters \x0A.
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// An entry the replay does not trust.
[[noreturn]] void Refuse(const std::string& what, const std::string& why) {
  throw FixtureError(Shown(what) + " " + why + ": a replay reads only what kordq --record wrote there");
}

// An entry that could not be read.
[[noreturn]] void Unreadable(const std::string& what, const char* how) {
  // errno is read before anything else here, because building the message allocates and could
  // change it.
  const std::string reason = std::strerror(errno);
  throw FixtureError(Shown(what) + " cannot be " + how + " (" + reason + ")");
}

// Owns one descriptor and closes it on each way out, including the throws of Refuse and
// Unreadable. Copying is deleted because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The joined path serves messages only; files are opened by name relative to the directory's
// descriptor.
std::string PathOf(const std::string& dir, const std::string& name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

// The whole of the entry `name` of the directory open as `dirFd`: a regular file of this user
// of at most `limit` bytes, never through a link, and never waiting on a FIFO or a device.
std::string ReadEntry(int dirFd, const std::string& dir, const std::string& name, off_t limit) {
  const std::string path = PathOf(dir, name);
  // O_NONBLOCK makes opening a FIFO return at once even with no writer, so the type check below
  // gets its chance to refuse it. O_NOFOLLOW turns a link in the last component into ELOOP.
  const Fd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) {
    if (errno == ELOOP) Refuse(path, "is a symbolic link");
    Unreadable(path, "opened");
  }
  struct stat st {};
  // The checks look at the open descriptor rather than the name, so what is checked is also what
  // is read.
  if (::fstat(file.fd, &st) != 0) Unreadable(path, "read");
  if (!S_ISREG(st.st_mode)) Refuse(path, "is " + Kind(st.st_mode) + ", not a regular file");
  if (st.st_uid != ::geteuid()) Refuse(path, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // This has to come before the buffer is allocated, since the buffer takes its size from st_size.
  if (st.st_size > limit) Refuse(path, "is larger than " + std::to_string(limit) + " bytes");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  // A read may deliver less than asked, so the loop goes on until the size seen by fstat is
  // reached. Bytes appended after that moment are not read.
  while (done < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Unreadable(path, "read");
    if (n == 0) break;  // it shrank meanwhile: what it holds now
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// "000012.json" -> 12; 0 for any other name.
long RecordNumber(const std::string& name) {
  const std::size_t dot = name.size() >= 5 ? name.size() - 5 : 0;
  // The stem must have 6 to 9 characters: "000012.json" has 11, so dot is 6. Nine digits give at
  // most 999999999, which fits even a 32-bit long. "000000.json" also yields 0, and Load refuses
  // it like a malformed name.
  if (dot < 6 || dot > 9 || name.compare(dot, std::string::npos, ".json") != 0) return 0;
  long number = 0;
  for (std::size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// A missing member and one that is not a string both read as empty text, so Load does not reject a
// record for lacking a field.
std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// "http://host:port/path?q" -> {"http://host:port", "/path"}
std::pair<std::string, std::string> Split(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {std::string(), url};
  // The search starts behind "://" so that the slashes of the scheme do not end the origin. With
  // no path at all the result is npos, and substr then takes the whole URL as the origin.
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  const std::string origin = url.substr(0, path);
  std::string rest = path == std::string::npos ? "/" : url.substr(path);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) rest = "/";
  return {origin, rest};
}

// Scans the header block line by line, ignoring the case of the name, and returns the value of the
// first match in its original case. Without such a header the answer counts as JSON.
std::string ContentType(const std::string& headers) {
  std::size_t at = 0;
  while (at < headers.size()) {
    const std::size_t end = std::min(headers.find('\n', at), headers.size());
    std::string line = headers.substr(at, end - at);
    at = end + 1;
    std::string lower = line;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.rfind("content-type:", 0) == 0) {
      // 13 is the length of "content-type:"; the value is cut from the unlowered line.
      std::string value = line.substr(13);
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
  }
  return "application/json";
}

}  // namespace

Recording Recording::Load(const std::string& dir) {
  Recording recording;
  // The directory itself: this user's, and not reached through a link.
  const Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dirFd.fd < 0) {
    // Given both O_DIRECTORY and O_NOFOLLOW, a link can be reported as ENOTDIR instead of ELOOP,
    // so the two errors share one message.
    if (errno == ELOOP || errno == ENOTDIR) Refuse(dir, "is not a directory (or is a symbolic link)");
    Unreadable(dir, "opened");
  }
  struct stat st {};
  if (::fstat(dirFd.fd, &st) != 0) Unreadable(dir, "read");
  if (st.st_uid != ::geteuid()) Refuse(dir, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  recording.session = ReadEntry(dirFd.fd, dir, "session.json", kMaxSessionBytes);
  std::vector<std::pair<long, std::string>> files;  // number, name
  {
    // fdopendir takes over the descriptor it is given and closedir closes it. The listing
    // therefore gets a duplicate, and dirFd stays open for the reads that follow.
    const int listFd = ::dup(dirFd.fd);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
      if (listFd >= 0) ::close(listFd);
      Unreadable(dir, "listed");
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      // Names without the .json ending are skipped, but a .json name that is not a number is
      // refused: "notes.txt" passes unnoticed, "notes.json" stops the load.
      if (name == "session.json" || name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      const long number = RecordNumber(name);
      if (number <= 0) Refuse(PathOf(dir, name), "is no record (NNNNNN.json)");
      files.emplace_back(number, name);
    }
  }
  // readdir promises no order. Sorting by number also puts doubles side by side: "000001.json" and
  // "0000001.json" are both 1, so the second fails the check for 2.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw FixtureError(Shown(dir) + " holds no recorded exchange (NNNNNN.json)");
  // The exchanges are numbered from 1 in the order they ended: a gap would answer a request with
  // the answer of another.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const long expected = static_cast<long>(i) + 1;
    if (files[i].first == expected) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%06ld.json", expected);
    throw FixtureError(Shown(dir) + "/" + name + " is missing (or doubled): the recording has a gap in its numbering");
  }
  for (const auto& [number, file] : files) {
    json::error_code jec;
    const json::value v = json::parse(ReadEntry(dirFd.fd, dir, file, kMaxRecordBytes), jec);
    if (jec || !v.is_object())
      throw FixtureError(Shown(PathOf(dir, file)) + " is not a recorded exchange (JSON object)");
    const json::object& o = v.as_object();
    const auto [origin, path] = Split(Text(o, "url"));
    // Records without an origin add none. Rebased relies on this, because an empty origin would
    // match everywhere without advancing.
    if (!origin.empty() &&
        std::find(recording.origins.begin(), recording.origins.end(), origin) == recording.origins.end()) {
      recording.origins.push_back(origin);
    }
    RecordedAnswer answer;
    const json::value* status = o.if_contains("status");
    const json::value* code = o.if_contains("code");
    answer.status = status && status->is_int64() ? static_cast<int>(status->get_int64()) : 0;
    // A negative code marks an exchange that got no answer; the flag is kept apart from the
    // status, which falls back to 200 below.
    answer.failed = code && code->is_int64() && code->get_int64() < 0;
    if (answer.status == 0) answer.status = 200;  // a file:// or status-less answer
    answer.body = Text(o, "answer");
    answer.contentType = ContentType(Text(o, "responseHeaders"));
    // The query is not part of the key, so requests that differ only there share one list.
    // Appending in file order keeps their recorded sequence.
    recording.answers[Text(o, "method") + " " + path].push_back(std::move(answer));
  }
  std::sort(recording.origins.begin(), recording.origins.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return recording;
}

std::string Recording::Rebased(std::string text, const std::string& baseUrl) const {
  // One pass, so that a replaced address is never matched again by a shorter origin. Each origin
  // also in the form with escaped slashes that some services write.
  auto escape = [](const std::string& url) {
    std::string out;
    for (const char c : url) {
      if (c == '/') out += '\\';
      out += c;
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> swaps;  // longest first
  for (const std::string& origin : origins) swaps.emplace_back(escape(origin), escape(baseUrl));
  for (const std::string& origin : origins) swaps.emplace_back(origin, baseUrl);
  std::sort(swaps.begin(), swaps.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool swapped = false;
    for (const auto& [from, to] : swaps) {
      // compare clamps the length at the end of the text, so a shorter tail simply does not match.
      if (text.compare(at, from.size(), from) == 0) {
        out += to;
        at += from.size();
        swapped = true;
        break;
      }
    }
    if (!swapped) out += text[at++];
  }
  return out;
}

}  // namespace kpisim
