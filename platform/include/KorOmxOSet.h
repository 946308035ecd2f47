// KorOmxOSet: a set of values that keeps the order of first insertion.
//
// The values sit in one vector, in insertion order; membership is answered by a small
// open-addressing table of their positions, with each value's hash kept beside it. An
// insertion thus costs one hash and no allocation of its own (the member names of a large
// JSON object go in without a second copy each), and copies and moves need no fix-up.
// A value type; not safe for concurrent mutation. T needs std::hash<T> and ==.
#ifndef KorOmxOSet_h
#define KorOmxOSet_h

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

template <class T>
class KorOmxOSet {
 public:
  int Size() const noexcept { return static_cast<int>(v_.size()); }
  bool IsEmpty() const noexcept { return v_.empty(); }
  // Adds `x` unless present; true when added.
  bool Insert(const T& x) { return Add(x); }
  bool Insert(T&& x) { return Add(std::move(x)); }
  bool Contains(const T& x) const { return !slots_.empty() && slots_[Probe(x, Hash(x))] != kEmpty; }
  void Clear() noexcept {
    v_.clear();
    hashes_.clear();
    slots_.clear();
  }
  void Reserve(std::size_t n) {
    v_.reserve(n);
    hashes_.reserve(n);
    if (SlotsFor(n) > slots_.size()) Rehash(SlotsFor(n));
  }
  const T& operator[](int i) const { return v_[static_cast<std::size_t>(i)]; }
  auto begin() const noexcept { return v_.begin(); }
  auto end() const noexcept { return v_.end(); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  static std::size_t Hash(const T& x) { return std::hash<T>()(x); }
  // At most half the slots in use, a power of two.
  static std::size_t SlotsFor(std::size_t n) {
    std::size_t s = 16;
    while (s < 2 * n) s *= 2;
    return s;
  }
  // Fibonacci hashing spreads hashes whose low bits repeat (std::hash of an integer is itself).
  std::size_t Home(std::size_t h) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The slot that holds `x`, or the empty slot where it would go.
  std::size_t Probe(const T& x, std::size_t h) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(h);
    for (std::uint32_t p; (p = slots_[i]) != kEmpty; i = (i + 1) & mask)
      if (hashes_[p] == h && v_[p] == x) break;
    return i;
  }
  void Rehash(std::size_t count) {
    std::vector<std::uint32_t> slots(count, kEmpty);
    int bits = 0;
    while ((std::size_t{1} << bits) < count) ++bits;
    shift_ = 64 - bits;
    slots_.swap(slots);
    const std::size_t mask = count - 1;
    for (std::size_t p = 0; p < v_.size(); ++p) {
      std::size_t i = Home(hashes_[p]);
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(p);
    }
  }
  template <class U>
  bool Add(U&& x) {
    const std::size_t h = Hash(x);
    if (2 * (v_.size() + 1) > slots_.size()) Rehash(SlotsFor(v_.size() + 1));
    const std::size_t i = Probe(x, h);
    if (slots_[i] != kEmpty) return false;
    hashes_.push_back(h);
    try {
      v_.push_back(std::forward<U>(x));
    } catch (...) {
      hashes_.pop_back();
      throw;
    }
    slots_[i] = static_cast<std::uint32_t>(v_.size() - 1);
    return true;
  }

  std::vector<T> v_;
  std::vector<std::size_t> hashes_;   // hash of v_[i]
  std::vector<std::uint32_t> slots_;  // positions in v_, or kEmpty
  int shift_ = 64;
};

#endif
