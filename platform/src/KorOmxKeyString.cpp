// KorOmxKeyString::put: interned member names.
//
// Names are kept in a node-based set, so the pointer handed out stays valid while other names
// are added; the set lives until the process ends (it is never destroyed, so a name may still
// be used from static destructors).
#include <mutex>
#include <string>
#include <unordered_set>

#include "KorOmxKeyString.h"

namespace {

struct InternTable {
  std::mutex mutex;
  std::unordered_set<std::string> names;
};

InternTable& Table() {
  static auto* table = new InternTable();  // intentionally never freed
  return *table;
}

}  // namespace

const char* KorOmxKeyString::put(const char* name) {
  InternTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.names.emplace(name ? name : "").first->c_str();
}
