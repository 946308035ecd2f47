// KorOmxOSet: a set of values that keeps the order of first insertion.
#ifndef KorOmxOSet_h
#define KorOmxOSet_h

#include <unordered_set>
#include <vector>

template <class T>
class KorOmxOSet {
 public:
  int Size() const noexcept { return static_cast<int>(v_.size()); }
  bool IsEmpty() const noexcept { return v_.empty(); }
  // Adds `x` unless present; true when added.
  bool Insert(const T& x) {
    if (!seen_.insert(x).second) return false;
    v_.push_back(x);
    return true;
  }
  bool Contains(const T& x) const { return seen_.count(x) != 0; }
  void Clear() noexcept { v_.clear(); seen_.clear(); }
  void Reserve(std::size_t n) { v_.reserve(n); seen_.reserve(n); }
  const T& operator[](int i) const { return v_[static_cast<std::size_t>(i)]; }
  auto begin() const noexcept { return v_.begin(); }
  auto end() const noexcept { return v_.end(); }

 private:
  std::vector<T> v_;
  std::unordered_set<T> seen_;
};

#endif
