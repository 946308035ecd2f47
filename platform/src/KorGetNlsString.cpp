// KorGetNlsString: message catalogues read from nls/<catalogue>.CATNls beside this library
// (or in the directory named by KOR_NLS_PATH), parsed once and kept.
#include "KorGetNlsString.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "KorCoreInternal.h"
#include "KorGetEnv.h"
#include "KorLocalFile.h"

namespace {

using Catalogue = KorNlsCatalogue;

// A catalogue holds a few dozen messages.
constexpr std::size_t kMaxCatalogueBytes = std::size_t{16} << 20;

// The directory that holds this shared library, found from the address of one of its
// functions, so catalogues are found wherever the libraries were installed.
std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KorGetNlsString), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

}  // namespace

// Reads `Key = "Text";` entries; `//` and `/* */` comments and blank space between entries
// are skipped. An entry that does not parse is skipped up to the end of its line.
KorNlsCatalogue KorNlsParseCatalogueText(std::string_view t) {
  Catalogue cat;
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto skipLine = [&] {
    while (i < n && t[i] != '\n') ++i;
  };
  auto skipSpaceAndComments = [&] {
    for (;;) {
      while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
      if (i + 1 < n && t[i] == '/' && t[i + 1] == '/') {
        skipLine();
      } else if (i + 1 < n && t[i] == '/' && t[i + 1] == '*') {
        const std::size_t e = t.find("*/", i + 2);
        i = e == std::string::npos ? n : e + 2;
      } else {
        return;
      }
    }
  };
  auto skipBlanks = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
  };
  while (true) {
    skipSpaceAndComments();
    if (i >= n) break;
    const std::size_t keyStart = i;
    while (i < n && IsKeyChar(t[i])) ++i;
    std::string key(t.substr(keyStart, i - keyStart));
    skipBlanks();
    if (key.empty() || i >= n || t[i] != '=') {
      skipLine();
      continue;
    }
    ++i;
    skipBlanks();
    if (i >= n || t[i] != '"') {
      skipLine();
      continue;
    }
    ++i;
    std::string value;
    bool closed = false;
    while (i < n) {
      char c = t[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i < n) {
        char e = t[i++];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        value += c;
      }
    }
    if (!closed) break;
    skipBlanks();
    if (i < n && t[i] == ';') ++i;
    cat[key] = std::move(value);  // a later entry for the same key wins
  }
  return cat;
}

namespace {

struct Cache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Catalogue>> byPath;
};

Cache& TheCache() {
  static auto* c = new Cache;
  return *c;
}

// The parsed catalogue at `path`, or null when it cannot be read. Only successful reads are
// kept, so a catalogue installed later is still found.
std::shared_ptr<const Catalogue> Load(const std::string& path) {
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.byPath.find(path);
    if (it != cache.byPath.end()) return it->second;
  }
  // Only a regular file of sensible size: a FIFO in its place must not hang the error path.
  std::string text;
  if (KorFailed(KorReadLocalFile(path.c_str(), kMaxCatalogueBytes, text))) return nullptr;
  auto parsed = std::make_shared<const Catalogue>(KorNlsParseCatalogueText(text));
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.byPath.emplace(path, std::move(parsed)).first->second;
}

// A catalogue name is a plain file name: no directories, nothing hidden.
bool IsPlainName(const char* name) {
  if (!name || !*name || *name == '.') return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') return false;
  return true;
}

}  // namespace

KorUnicodeString KorGetNlsString(const char* catalogue, const char* key) {
  const char* cat = catalogue ? catalogue : "";
  const char* k = key ? key : "";
  if (IsPlainName(cat) && *k) {
    const char* dirEnv = KorGetEnv("KOR_NLS_PATH");
    static const std::string libDir = LibraryDirectory() + "/nls";
    const std::string dir = dirEnv && *dirEnv ? std::string(dirEnv) : libDir;
    if (auto entries = Load(dir + "/" + cat + ".CATNls")) {
      auto it = entries->find(k);
      if (it != entries->end()) return KorUnicodeString(it->second.data(), it->second.size());
    }
  }
  KorUnicodeString fallback(cat);
  fallback += ".";
  fallback += k;
  return fallback;
}
