// A small vector of trivially copyable values that keeps its first N entries
// inline: the per-axis lists of array layouts (sizes, strides, indices), which
// hold a handful of entries and must not allocate in the common case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

// Stores entries in an inline array until more than N are needed, then in one heap block. Whether
// the heap pointer is set decides which buffer is live, so element access goes through data()
// instead of naming a buffer. Growth happens in reserve(), which the adding and copying methods
// call before they write; it can replace the buffer, so earlier pointers, iterators and spans no
// longer hold after it. Trivially copyable entries let growth, copies and shifts move raw bytes.
template <typename T, std::size_t N = 8>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T>, "SmallVec holds trivially copyable values");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVec() = default;
  explicit SmallVec(std::size_t count, T value = T{}) { resize(count, value); }
  // Braces prefer this constructor: for an integer T, {3, 0} holds the two entries 3 and 0, while
  // (3, 0) holds three zeros.
  SmallVec(std::initializer_list<T> values) { assign(values.begin(), values.size()); }
  explicit SmallVec(std::span<const T> values) { assign(values.data(), values.size()); }

  SmallVec(const SmallVec& other) { assign(other.data(), other.size()); }
  SmallVec(SmallVec&& other) noexcept { take(other); }
  SmallVec& operator=(const SmallVec& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  SmallVec& operator=(SmallVec&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~SmallVec() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return heap_ ? heap_.get() : inline_; }
  const T* data() const { return heap_ ? heap_.get() : inline_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  T& operator[](std::size_t i) {
    NPU_ASSERT(i < size_);
    return data()[i];
  }
  const T& operator[](std::size_t i) const {
    NPU_ASSERT(i < size_);
    return data()[i];
  }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  operator std::span<const T>() const { return {data(), size_}; }
  std::span<const T> span() const { return {data(), size_}; }
  std::span<T> span() { return {data(), size_}; }

  void clear() { size_ = 0; }
  void push_back(T value) {
    reserve(size_ + 1);
    data()[size_++] = value;
  }
  // Shrinking only lowers the size and keeps the buffer; growing writes value into the new entries
  // alone.
  void resize(std::size_t count, T value = T{}) {
    reserve(count);
    for (std::size_t i = size_; i < count; ++i) data()[i] = value;
    size_ = count;
  }
  // Inserts before position `pos` (0 to size()).
  void insert(std::size_t pos, T value) {
    NPU_ASSERT(pos <= size_);
    reserve(size_ + 1);
    // Fetched after reserve(), which may have moved the entries. The ranges overlap, hence
    // memmove: inserting 9 at 1 in [1, 2, 3] shifts two entries and gives [1, 9, 2, 3].
    T* d = data();
    std::memmove(d + pos + 1, d + pos, (size_ - pos) * sizeof(T));
    d[pos] = value;
    ++size_;
  }
  void erase(std::size_t pos) {
    NPU_ASSERT(pos < size_);
    T* d = data();
    std::memmove(d + pos, d + pos + 1, (size_ - pos - 1) * sizeof(T));
    --size_;
  }
  void reserve(std::size_t count) {
    if (count <= capacity_) return;
    // At least doubles, so repeated push_back copies rarely: with N = 8 the ninth entry asks for 9
    // and gets 16, while a request for 20 gets 20.
    std::size_t cap = std::max(count, capacity_ * 2);
    auto grown = std::make_unique<T[]>(cap);
    std::memcpy(grown.get(), data(), size_ * sizeof(T));
    heap_ = std::move(grown);
    capacity_ = cap;
  }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void assign(const T* values, std::size_t count) {
    // Zeroed first so that a growing reserve() does not copy entries about to be overwritten.
    size_ = 0;
    reserve(count);
    if (count != 0) std::memcpy(data(), values, count * sizeof(T));
    size_ = count;
  }
  // Steals a heap block, but copies inline entries, which live inside the other object. Neither
  // path allocates, as the noexcept moves need. The source is left empty, on its inline buffer and
  // ready for reuse.
  void take(SmallVec& other) {
    if (other.heap_) {
      heap_ = std::move(other.heap_);
      capacity_ = other.capacity_;
    } else {
      heap_.reset();
      capacity_ = N;
      std::memcpy(inline_, other.inline_, other.size_ * sizeof(T));
    }
    size_ = other.size_;
    other.size_ = 0;
    other.capacity_ = N;
  }

  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  std::unique_ptr<T[]> heap_;
  T inline_[N]{};
};

}  // namespace npu_utils::nd
