// The file functions: the whole content is read into memory at open (from the disk, or with
// one GET through the HTTP transport), and later reads take from there. A local file must be
// a regular file of at most KorLocalFileMaxBytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "KorFOpen.h"
#include "KorHttpHookState.h"
#include "KorHttpTransport.h"
#include "KorLocalFile.h"

namespace {

struct OpenFile {
  std::shared_ptr<const std::string> content;  // null for an empty file
  std::size_t position = 0;
};

struct FileTable {
  std::mutex mutex;
  std::map<std::uint32_t, OpenFile> files;
  std::uint32_t last = 0;
};

FileTable& Files() {
  static auto* table = new FileTable;  // never destroyed: handles may be used at exit
  return *table;
}

bool HasScheme(std::string_view name, std::string_view scheme) {
  if (name.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if ((name[i] | 0x20) != scheme[i]) return false;  // scheme letters are ASCII; ':' and '/' fold to themselves
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The local path a file:// URL names: "file:///p", "file://localhost/p" and "file:/p".
// Another host cannot be reached.
KorHRESULT PathOfFileUrl(std::string_view url, std::string& path) {
  std::string_view rest = url.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return KOR_E_NOTFOUND;
    if (slash == std::string_view::npos) return KOR_E_INVALIDARG;
    rest.remove_prefix(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  path.clear();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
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
  auto bytes = std::make_shared<std::string>();
  const KorHRESULT rc = KorReadLocalFile(path.c_str(), KorLocalFileMaxBytes, *bytes);
  if (KorFailed(rc)) return rc;
  if (!bytes->empty()) content = std::move(bytes);
  return KOR_S_OK;
}

KorHRESULT FetchUrl(const std::string& url, std::shared_ptr<const std::string>& content) {
  korhttp::Exchange exchange;
  exchange.get = true;
  exchange.url = url;
  // Reported like the task service's exchanges, so a host's observer and its view of the last
  // exchange also see the files fetched from a server.
  korhttp::Outcome outcome = korhttp::SendReported(*korhttp::ActiveTransport(), exchange);
  if (!outcome.ok) return outcome.code;
  if (!KorHttpStatusSucceeded(outcome.status)) return KOR_E_NOTFOUND;
  if (!outcome.answer->bytes.empty())
    content = std::shared_ptr<const std::string>(outcome.answer, &outcome.answer->bytes);
  return KOR_S_OK;
}

KorHRESULT Refused(KorLocalFileInfo* info, KorHRESULT code, std::string reason) {
  if (info) info->reason = std::move(reason);
  return code;
}

KorHRESULT RefusedByErrno(KorLocalFileInfo* info, const char* what, int error) {
  return Refused(info, CodeOfErrno(error), std::string(what) + ": " + std::strerror(error));
}

}  // namespace

KorHRESULT KorReadLocalFile(const char* path, std::size_t maxBytes, std::string& bytes, KorLocalFileInfo* info) {
  if (!path || !*path) return Refused(info, KOR_E_INVALIDARG, "no file name");
  const auto notRegular = [info] {
    if (info) info->notRegular = true;
    return Refused(info, KOR_E_NOTFOUND, "not a regular file");
  };
  // A first look by name refuses what is plainly no file without opening it (opening a
  // device may have effects of its own); the opened descriptor is checked again below, as
  // the name may be swapped for something else in between.
  struct stat byName {};
  if (::stat(path, &byName) != 0) return RefusedByErrno(info, "cannot open", errno);
  if (!S_ISREG(byName.st_mode)) return notRegular();
  // O_NONBLOCK: should the name now be a FIFO, the open returns at once instead of waiting
  // for a writer. It changes nothing for reading a regular file.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RefusedByErrno(info, "cannot open", errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return RefusedByErrno(info, "cannot read", errno);
  if (!S_ISREG(opened.st_mode)) return notRegular();
  const auto tooLarge = [&] {
    return Refused(info, KOR_E_INVALIDDATA, "larger than " + std::to_string(maxBytes) + " bytes");
  };
  if (opened.st_size < 0 || static_cast<std::uint64_t>(opened.st_size) > maxBytes) return tooLarge();
  if (info) info->mode = static_cast<unsigned>(opened.st_mode & 07777);

  std::string out;
  try {
    out.reserve(static_cast<std::size_t>(opened.st_size));
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return RefusedByErrno(info, "cannot read", errno);
      }
      if (static_cast<std::size_t>(n) > maxBytes - out.size()) return tooLarge();  // grown since the check
      out.append(chunk, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return Refused(info, KOR_E_OUTOFMEMORY, "out of memory");
  }
  bytes = std::move(out);
  return KOR_S_OK;
}

KorHRESULT KorFOpen(const KorUnicodeString& name, const char* mode, std::uint32_t& handle) {
  FileTable& table = Files();
  if (const KorHRESULT injected = korhttp::Hooks().failFileOpen.Take(); injected != KOR_S_OK) return injected;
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

    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.files.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return KOR_E_OUTOFMEMORY;
    do {
      ++table.last;  // wraps around past the largest handle; 0 is never given
    } while (table.last == 0 || table.files.contains(table.last));
    table.files.emplace(table.last, OpenFile{std::move(content), 0});
    handle = table.last;
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  }
}

KorHRESULT KorFSize(std::uint32_t handle, std::uint32_t& size) {
  FileTable& table = Files();
  if (const KorHRESULT injected = korhttp::Hooks().failFileSize.Take(); injected != KOR_S_OK) return injected;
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
  if (const KorHRESULT injected = korhttp::Hooks().failFileRead.Take(); injected != KOR_S_OK) return injected;
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.files.find(handle);
  if (it == table.files.end()) return KOR_E_INVALIDARG;
  OpenFile& file = it->second;
  const std::size_t size = file.content ? file.content->size() : 0;
  const std::size_t n = std::min<std::size_t>(count, size - file.position);
  if (n > 0 && !buffer) return KOR_E_INVALIDARG;
  if (n > 0) std::memcpy(buffer, file.content->data() + file.position, n);
  file.position += n;
  read = static_cast<std::uint32_t>(n);
  return KOR_S_OK;
}

KorHRESULT KorFClose(std::uint32_t handle) {
  FileTable& table = Files();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.files.erase(handle) != 0 ? KOR_S_OK : KOR_E_INVALIDARG;
}

void korhttp::CloseAllFiles() {
  FileTable& table = Files();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.files.clear();
}
