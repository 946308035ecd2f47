// KorOmxArray: a growable array of values.
#ifndef KorOmxArray_h
#define KorOmxArray_h

#include <vector>

// Keeps its values in one std::vector behind int sizes and positions; an Append may reallocate,
// which ends references and iterators taken earlier.
template <class T>
class KorOmxArray {
 public:
  KorOmxArray() = default;
  int Size() const noexcept { return static_cast<int>(v_.size()); }
  bool IsEmpty() const noexcept { return v_.empty(); }
  void Append(const T& x) { v_.push_back(x); }
  void Append(T&& x) { v_.push_back(std::move(x)); }
  void Clear() noexcept { v_.clear(); }
  // No range check: `i` must lie from 0 to Size() - 1, so an empty array has no valid position.
  T& operator[](int i) { return v_[static_cast<std::size_t>(i)]; }
  const T& operator[](int i) const { return v_[static_cast<std::size_t>(i)]; }
  auto begin() const noexcept { return v_.begin(); }
  auto end() const noexcept { return v_.end(); }
  auto begin() noexcept { return v_.begin(); }
  auto end() noexcept { return v_.end(); }

 private:
  std::vector<T> v_;
};

#endif
