// KorTrace: trace channels. One process-wide lock keeps lines whole when several channels or
// threads write at once. Before a line is written, every known secret in it is masked.
#include "KorTrace.h"

#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KorCoreInternal.h"

namespace {

// --- secrets -------------------------------------------------------------------------------

// Every registration rebuilds the matcher, whose size is the total length of the patterns.
// So that a process that keeps obtaining tickets (or a peer that sends huge ones) cannot make
// that ever slower, the oldest secrets are forgotten beyond these bounds; tickets that old have
// long expired. Real tickets are tens of bytes: the bounds hold hundreds of them.
constexpr std::size_t kMaxSecrets = 256;
constexpr std::size_t kMaxPatternBytes = 256 * 1024;

// Finds every occurrence of a set of byte patterns in one pass over a text (Aho-Corasick):
// the cost is linear in the text, whatever the number of patterns. Immutable once built, so
// any number of threads may share one.
class SecretMatcher {
 public:
  explicit SecretMatcher(const std::vector<const std::string*>& patterns) {
    nodes_.emplace_back();
    for (const std::string* p : patterns) Insert(*p);
    Link();
  }

  std::string Mask(std::string_view text) const {
    // Spans to mask, in order, merged where they overlap or touch.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = Step(state, static_cast<unsigned char>(text[i]));
      const std::uint32_t longest = nodes_[state].longest;
      if (longest == 0) continue;
      std::size_t begin = i + 1 - longest;
      while (!spans.empty() && spans.back().second >= begin) {
        begin = std::min(begin, spans.back().first);
        spans.pop_back();
      }
      spans.emplace_back(begin, i + 1);
    }
    if (spans.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : spans) {
      out.append(text.substr(from, begin - from)).append(KorTraceSecretMask);
      from = end;
    }
    out.append(text.substr(from));
    return out;
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> next;  // sorted by byte
    std::uint32_t fail = 0;
    std::uint32_t longest = 0;  // the longest pattern that ends here, through the failure chain
  };

  std::uint32_t Child(std::uint32_t node, unsigned char c) const {
    if (node == 0) return root_[c];
    const auto& next = nodes_[node].next;
    const auto it =
        std::lower_bound(next.begin(), next.end(), c, [](const auto& edge, unsigned char b) { return edge.first < b; });
    return it != next.end() && it->first == c ? it->second : 0;
  }

  std::uint32_t Step(std::uint32_t state, unsigned char c) const {
    for (;;) {
      if (const std::uint32_t t = Child(state, c)) return t;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }

  void Insert(const std::string& pattern) {
    if (pattern.empty()) return;
    std::uint32_t node = 0;
    for (const char ch : pattern) {
      const auto c = static_cast<unsigned char>(ch);
      auto& next = nodes_[node].next;
      const auto it = std::lower_bound(next.begin(), next.end(), c,
                                       [](const auto& edge, unsigned char b) { return edge.first < b; });
      if (it != next.end() && it->first == c) {
        node = it->second;
        continue;
      }
      const auto created = static_cast<std::uint32_t>(nodes_.size());
      next.insert(it, {c, created});
      nodes_.emplace_back();  // invalidates `next`; not used again
      node = created;
    }
    nodes_[node].longest = std::max<std::uint32_t>(nodes_[node].longest, static_cast<std::uint32_t>(pattern.size()));
  }

  // Failure links breadth first, so a node's link is final before its children need it.
  void Link() {
    for (const auto& [c, child] : nodes_[0].next) root_[c] = child;
    std::vector<std::uint32_t> queue;
    queue.reserve(nodes_.size());
    for (const auto& edge : nodes_[0].next) queue.push_back(edge.second);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t node = queue[head];
      for (const auto& [c, child] : nodes_[node].next) {
        std::uint32_t f = nodes_[node].fail;
        std::uint32_t target = 0;
        for (;;) {
          if (const std::uint32_t t = Child(f, c)) {
            target = t;
            break;
          }
          if (f == 0) break;
          f = nodes_[f].fail;
        }
        nodes_[child].fail = target;
        nodes_[child].longest = std::max(nodes_[child].longest, nodes_[target].longest);
        queue.push_back(child);
      }
    }
  }

  std::vector<Node> nodes_;
  std::uint32_t root_[256] = {};
};

// The forms in which a secret may reach a line besides itself: percent-encoded as a form
// body or a query carries it (unreserved ASCII kept, every other byte "%XX"; upper-case hex
// as the library writes it, lower-case as other encoders do, "+" for a blank as form
// encoders do), and JSON-escaped (with "/" kept or written "\/"). Non-ASCII characters
// written as \u escapes are not covered.
void AddForms(const std::string& secret, std::vector<std::string>& out) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string upper, lower, plus, json, jsonSlash;
  for (const char ch : secret) {
    const auto b = static_cast<unsigned char>(ch);
    const bool kept = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' ||
                      b == '_' || b == '.' || b == '~';
    if (kept) {
      upper.push_back(ch);
      lower.push_back(ch);
      plus.push_back(ch);
    } else {
      upper.append({'%', kUpper[b >> 4], kUpper[b & 15]});
      lower.append({'%', kLower[b >> 4], kLower[b & 15]});
      if (b == ' ')
        plus.push_back('+');
      else
        plus.append({'%', kUpper[b >> 4], kUpper[b & 15]});
    }
    std::string escaped;
    switch (b) {
      case '"':
        escaped = "\\\"";
        break;
      case '\\':
        escaped = "\\\\";
        break;
      case '\b':
        escaped = "\\b";
        break;
      case '\f':
        escaped = "\\f";
        break;
      case '\n':
        escaped = "\\n";
        break;
      case '\r':
        escaped = "\\r";
        break;
      case '\t':
        escaped = "\\t";
        break;
      default:
        if (b < 0x20)
          escaped = {'\\', 'u', '0', '0', kLower[b >> 4], kLower[b & 15]};
        else
          escaped = std::string(1, ch);
    }
    json += escaped;
    jsonSlash += b == '/' ? std::string("\\/") : escaped;
  }
  for (std::string* form : {&upper, &lower, &plus, &json, &jsonSlash})
    if (*form != secret) out.push_back(std::move(*form));
}

struct SecretRegistry {
  std::mutex addMutex;  // one registration at a time; held while the matcher is rebuilt
  struct Secret {
    std::string value;
    std::vector<std::string> forms;  // the value first
    std::size_t bytes = 0;           // of all forms
  };
  std::deque<Secret> secrets;  // registration order, for forgetting the oldest
  std::unordered_set<std::string> known;
  std::size_t patternBytes = 0;

  std::mutex publishMutex;  // guards `matcher` only, so lines are not held up by a rebuild
  std::shared_ptr<const SecretMatcher> matcher;
  std::atomic<bool> any{false};
};

// Never destroyed, as the sink.
SecretRegistry& Secrets() {
  static SecretRegistry* r = new SecretRegistry;
  return *r;
}

bool IsStdout(const std::string& output) { return output.size() == 6 && strncasecmp(output.c_str(), "STDOUT", 6) == 0; }

}  // namespace

void KorTraceAddSecret(std::string_view secret) {
  if (secret.size() < KorTraceMinSecretBytes) return;
  // The head of an over-long value is enough to hide most of every place where it appears.
  if (secret.size() > KorTraceMaxSecretBytes) secret = secret.substr(0, KorTraceMaxSecretBytes);
  SecretRegistry& r = Secrets();
  std::lock_guard<std::mutex> lock(r.addMutex);
  std::string value(secret);
  if (r.known.count(value) != 0) {
    // A secret seen again is in use: it becomes the newest, so the bound forgets the ones not
    // seen for longest, never the current session's. The set of patterns is unchanged.
    const auto it = std::find_if(r.secrets.begin(), r.secrets.end(),
                                 [&](const SecretRegistry::Secret& s) { return s.value == value; });
    if (it != r.secrets.end() && std::next(it) != r.secrets.end()) {
      SecretRegistry::Secret seen = std::move(*it);
      r.secrets.erase(it);
      r.secrets.push_back(std::move(seen));
    }
    return;
  }
  std::vector<std::string> forms{value};
  AddForms(value, forms);
  std::size_t bytes = 0;
  for (const std::string& f : forms) bytes += f.size();
  r.known.insert(value);
  r.secrets.push_back({std::move(value), std::move(forms), bytes});
  r.patternBytes += bytes;
  // Forget the oldest beyond the bounds, never the one just added.
  while (r.secrets.size() > 1 && (r.secrets.size() > kMaxSecrets || r.patternBytes > kMaxPatternBytes)) {
    r.known.erase(r.secrets.front().value);
    r.patternBytes -= r.secrets.front().bytes;
    r.secrets.pop_front();
  }
  std::vector<const std::string*> patterns;
  for (const SecretRegistry::Secret& s : r.secrets)
    for (const std::string& f : s.forms) patterns.push_back(&f);
  auto matcher = std::make_shared<const SecretMatcher>(patterns);
  {
    std::lock_guard<std::mutex> publish(r.publishMutex);
    r.matcher = std::move(matcher);
  }
  r.any.store(true, std::memory_order_release);
}

std::string KorTraceMask(std::string_view text) {
  SecretRegistry& r = Secrets();
  if (!r.any.load(std::memory_order_acquire)) return std::string(text);
  std::shared_ptr<const SecretMatcher> matcher;
  {
    std::lock_guard<std::mutex> lock(r.publishMutex);
    matcher = r.matcher;
  }
  return matcher->Mask(text);
}

KorTrace::KorTrace(const char* name, const char* description, KorTraMode mode, const char* output,
                   int bufferSize) noexcept
    : mode_(mode), bufferSize_(bufferSize) {
  // Channels are built while a library loads, where nothing can catch: without memory for its
  // texts a channel is nameless and writes to standard error, and the process goes on.
  try {
    output_ = output ? output : "STDERR";
    name_ = name ? name : "";
    description_ = description ? description : "";
  } catch (const std::bad_alloc&) {
  }
}

KorTrace::~KorTrace() = default;

void KorTrace::TraPutLN(const char* line) const { TraPutLN(std::string_view(line ? line : "")); }

void KorTrace::TraPutLN(std::string_view line) const {
  if (!IsActive()) return;
  // Masked before the line is cut, so that a secret across the cut leaves no visible head.
  std::string masked;
  if (Secrets().any.load(std::memory_order_acquire)) {
    masked = KorTraceMask(line);
    line = masked;
  }
  std::string_view suffix;
  if (bufferSize_ > 0 && line.size() > static_cast<std::size_t>(bufferSize_)) {
    // Cut to bufferSize bytes in all, "..." included, without splitting a UTF-8 sequence.
    std::size_t keep = bufferSize_ > 3 ? static_cast<std::size_t>(bufferSize_) - 3 : 0;
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0u) == 0x80u) --keep;
    line = line.substr(0, keep);
    suffix = "...";
  }
  KorCoreTraceSink& sink = KorCoreTraceSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (sink.capturing.load(std::memory_order_relaxed)) {
    std::string text;
    text.reserve(line.size() + suffix.size());
    text.append(line).append(suffix);
    sink.captured.push_back(std::move(text));
    return;
  }
  if (IsStdout(output_)) {
    if (!line.empty()) std::fwrite(line.data(), 1, line.size(), stdout);
    if (!suffix.empty()) std::fwrite(suffix.data(), 1, suffix.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  // Standard error is unbuffered: gather the pieces into a single write.
  iovec parts[3] = {{const_cast<char*>(line.data()), line.size()},
                    {const_cast<char*>(suffix.data()), suffix.size()},
                    {const_cast<char*>("\n"), 1}};
  const int fd = fileno(stderr);
  std::size_t total = line.size() + suffix.size() + 1;
  iovec* iov = parts;
  int count = 3;
  while (total > 0) {
    ssize_t n = ::writev(fd, iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total -= static_cast<std::size_t>(n);
    // A short write: skip what went out and send the rest.
    while (count > 0 && static_cast<std::size_t>(n) >= iov->iov_len) {
      n -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<std::size_t>(n);
    }
  }
}

// Never destroyed: channels are written from static destructors of other libraries.
KorCoreTraceSink& KorCoreTraceSinkState() {
  static KorCoreTraceSink* s = new KorCoreTraceSink;
  return *s;
}
