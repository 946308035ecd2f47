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

// A read position in a catalogue's text, with the steps its entries are made of.
class CatalogueCursor {
 public:
  explicit CatalogueCursor(std::string_view text) : t_(text) {}

  bool AtEnd() const { return i_ >= t_.size(); }
  // Steps over `c` when it is next.
  bool Take(char c) {
    if (AtEnd() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  // To the end of the line, the line break left for the next skip.
  void SkipLine() {
    while (!AtEnd() && t_[i_] != '\n') ++i_;
  }
  void SkipBlanks() {
    while (!AtEnd() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }
  // White space, line breaks and comments between entries; an unclosed /* ends the text.
  void SkipSpaceAndComments() {
    for (;;) {
      while (!AtEnd() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n')) ++i_;
      if (StartsWith("//")) {
        SkipLine();
      } else if (StartsWith("/*")) {
        const std::size_t e = t_.find("*/", i_ + 2);
        i_ = e == std::string::npos ? t_.size() : e + 2;
      } else {
        return;
      }
    }
  }
  // The key here; empty when none starts here.
  std::string Key() {
    const std::size_t start = i_;
    while (!AtEnd() && IsKeyChar(t_[i_])) ++i_;
    return std::string(t_.substr(start, i_ - start));
  }
  // The rest of a quoted text whose opening quote was taken, with \n and \t undone and any
  // other escaped character kept as itself; false when the text ends before the closing quote.
  bool QuotedRest(std::string& value) {
    while (!AtEnd()) {
      const char c = t_[i_++];
      if (c == '"') return true;
      if (c == '\\' && !AtEnd()) {
        const char e = t_[i_++];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        value += c;
      }
    }
    return false;
  }

 private:
  bool StartsWith(std::string_view prefix) const { return t_.substr(i_, prefix.size()) == prefix; }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// Reads `Key = "Text";` entries; `//` and `/* */` comments and blank space between entries
// are skipped. An entry that does not parse is skipped up to the end of its line; a text left
// open ends the catalogue.
KorNlsCatalogue KorNlsParseCatalogueText(std::string_view t) {
  Catalogue cat;
  CatalogueCursor in(t);
  for (;;) {
    in.SkipSpaceAndComments();
    if (in.AtEnd()) break;
    std::string key = in.Key();
    in.SkipBlanks();
    if (key.empty() || !in.Take('=')) {
      in.SkipLine();
      continue;
    }
    in.SkipBlanks();
    if (!in.Take('"')) {
      in.SkipLine();
      continue;
    }
    std::string value;
    if (!in.QuotedRest(value)) break;
    in.SkipBlanks();
    in.Take(';');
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
