// The file functions: the whole content is read into memory at open (from the disk, or with
// one GET through the HTTP transport), and later reads take from there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "KorFOpen.h"
#include "KorHttpHooks.h"
#include "KorHttpTransport.h"

namespace {

// Serves file contents from memory through numbered handles. Opening picks a source by the name's
// prefix, loads the whole content, and only then enters it in a process-wide table under a fresh
// handle. Size and read calls look the handle up there, and closing drops the entry. One mutex
// guards the entries and the handle counter. Each of the open, size and read calls first asks its
// own injected failure whether to return an error instead.
struct OpenFile {
  std::shared_ptr<const std::string> content;  // null for an empty file
  std::size_t position = 0;
};

struct FileTable {
  std::mutex mutex;
  std::map<std::uint32_t, OpenFile> files;
  // The handle given most recently; the search for the next one starts just after it.
  std::uint32_t last = 0;

  // Armed by the hooks below and taken at the start of the matching call, both without holding the
  // mutex.
  korhttp::OneShotFailure failOpen;
  korhttp::OneShotFailure failSize;
  korhttp::OneShotFailure failRead;
};

FileTable& Files() {
  static FileTable* table = new FileTable;  // never destroyed: handles may be used at exit
  return *table;
}

// `scheme` must be given in lower case, because only the name's letters are folded: 'H' (0x48) |
// 0x20 is 'h' (0x68).
bool HasScheme(std::string_view name, std::string_view scheme) {
  if (name.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if ((name[i] | 0x20) != scheme[i]) return false;  // scheme letters are ASCII; ':' and '/' fold to themselves
  return true;
}

int HexValue(char c) {
  // Digits are tested before the folding, which would otherwise turn control characters 0x10 to
  // 0x19 into '0' to '9'.
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The local path a file:// URL names: "file:///p", "file://localhost/p" and "file:/p".
// Another host cannot be reached.
KorHRESULT PathOfFileUrl(std::string_view url, std::string& path) {
  // The caller has already matched "file:", so at least five characters are present.
  std::string_view rest = url.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return KOR_E_NOTFOUND;
    if (slash == std::string_view::npos) return KOR_E_INVALIDARG;
    rest.remove_prefix(slash);
  }
  // Query and fragment are cut off before decoding, so an escaped "%3F" stays in the path as a
  // literal '?'.
  rest = rest.substr(0, rest.find_first_of("?#"));
  path.clear();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An incomplete or non-hex escape is kept as written: "%41" becomes 4 * 16 + 1 = 65, 'A',
    // while "%4" at the end stays "%4".
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  // A decoded "%00" would end the path early once it is passed to open() as a C string.
  if (path.empty() || path.find('\0') != std::string::npos) return KOR_E_INVALIDARG;
  return KOR_S_OK;
}

KorHRESULT CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return KOR_E_NOTFOUND;
    case EACCES:
    case EPERM:
      return KOR_E_ACCESSDENIED;
    case ENOMEM:
      return KOR_E_OUTOFMEMORY;
    default:
      return KOR_E_FAIL;
  }
}

KorHRESULT ReadLocalFile(const std::string& path, std::shared_ptr<const std::string>& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CodeOfErrno(errno);
  // Closes the descriptor on every way out, including an exception from the string. A returned
  // errno is converted before the destructor runs, so close() cannot alter it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return CodeOfErrno(errno);
  if (!S_ISREG(info.st_mode)) return KOR_E_NOTFOUND;  // a directory or a device is not a file to read

  auto bytes = std::make_shared<std::string>();
  // Only a size hint; the loop below reads until end of file, whatever length was reported.
  bytes->reserve(static_cast<std::size_t>(info.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return CodeOfErrno(errno);
    }
    bytes->append(chunk, static_cast<std::size_t>(n));
  }
  if (!bytes->empty()) content = std::move(bytes);
  return KOR_S_OK;
}

KorHRESULT FetchUrl(const std::string& url, std::shared_ptr<const std::string>& content) {
  korhttp::Exchange exchange;
  exchange.get = true;
  exchange.url = url;
  korhttp::Outcome outcome = korhttp::ActiveTransport()->Send(exchange);
  // A failed exchange carrying a non-negative code must not pass for success, so it becomes
  // KOR_E_TRANSPORT.
  if (!outcome.ok) return outcome.code < 0 ? outcome.code : KOR_E_TRANSPORT;
  if (outcome.status != 200) return KOR_E_NOTFOUND;
  content = std::move(outcome.body);
  return KOR_S_OK;
}

}  // namespace

// `handle` is written only on success.
KorHRESULT KorFOpen(const KorUnicodeString& name, const char* mode, std::uint32_t& handle) {
  FileTable& table = Files();
  if (const KorHRESULT injected = table.failOpen.Take(); injected != KOR_S_OK) return injected;
  if (!mode || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0)) return KOR_E_INVALIDARG;
  const std::string& text = name.Utf8();
  if (text.empty()) return KOR_E_INVALIDARG;

  try {
    std::shared_ptr<const std::string> content;
    KorHRESULT rc;
    if (HasScheme(text, "http://") || HasScheme(text, "https://")) {
      rc = FetchUrl(text, content);
    } else if (HasScheme(text, "file:")) {
      std::string path;
      rc = PathOfFileUrl(text, path);
      if (KorSucceeded(rc)) rc = ReadLocalFile(path, content);
    } else {
      rc = ReadLocalFile(text, content);
    }
    if (KorFailed(rc)) return rc;

    // Locked only after the content is loaded, so a slow disk or server does not hold up calls on
    // other handles.
    std::lock_guard<std::mutex> lock(table.mutex);
    // Guarantees that a free nonzero handle remains, without which the loop below would never end.
    if (table.files.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return KOR_E_OUTOFMEMORY;
    do {
      ++table.last;  // wraps around past the largest handle; 0 is never given
    } while (table.last == 0 || table.files.count(table.last) != 0);
    table.files.emplace(table.last, OpenFile{std::move(content), 0});
    handle = table.last;
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  }
}

KorHRESULT KorFSize(std::uint32_t handle, std::uint32_t& size) {
  FileTable& table = Files();
  if (const KorHRESULT injected = table.failSize.Take(); injected != KOR_S_OK) return injected;
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.files.find(handle);
  if (it == table.files.end()) return KOR_E_INVALIDARG;
  const std::size_t n = it->second.content ? it->second.content->size() : 0;
  if (n > std::numeric_limits<std::uint32_t>::max()) return KOR_E_INVALIDDATA;  // cannot be told in 32 bits
  size = static_cast<std::uint32_t>(n);
  return KOR_S_OK;
}

KorHRESULT KorFRead(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t& read) {
  FileTable& table = Files();
  if (const KorHRESULT injected = table.failRead.Take(); injected != KOR_S_OK) return injected;
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.files.find(handle);
  if (it == table.files.end()) return KOR_E_INVALIDARG;
  OpenFile& file = it->second;
  const std::size_t size = file.content ? file.content->size() : 0;
  // Position never passes the size, so the subtraction cannot wrap. With 10 bytes, position 8 and
  // count 5, this gives 2; the next read gives 0 with KOR_S_OK, which marks the end.
  const std::size_t n = std::min<std::size_t>(count, size - file.position);
  // A null buffer is accepted when nothing would be copied, and refused before the position moves.
  if (n > 0 && !buffer) return KOR_E_INVALIDARG;
  if (n > 0) std::memcpy(buffer, file.content->data() + file.position, n);
  file.position += n;
  read = static_cast<std::uint32_t>(n);
  return KOR_S_OK;
}

KorHRESULT KorFClose(std::uint32_t handle) {
  FileTable& table = Files();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Closing an unknown or already closed handle gives KOR_E_INVALIDARG.
  return table.files.erase(handle) != 0 ? KOR_S_OK : KOR_E_INVALIDARG;
}

namespace korhttp {

void HookFailNextFileOpen(KorHRESULT code) { Files().failOpen.Arm(code); }
void HookFailNextFileSize(KorHRESULT code) { Files().failSize.Arm(code); }
void HookFailNextFileRead(KorHRESULT code) { Files().failRead.Arm(code); }

// Arming with KOR_S_OK disarms, since the calls ignore that code. The handle counter is kept, so
// handles from before the reset are not given out again until it wraps around.
void HookResetFiles() {
  FileTable& table = Files();
  table.failOpen.Arm(KOR_S_OK);
  table.failSize.Arm(KOR_S_OK);
  table.failRead.Arm(KOR_S_OK);
  std::lock_guard<std::mutex> lock(table.mutex);
  table.files.clear();
}

}  // namespace korhttp
