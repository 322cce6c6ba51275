// `Box<T>`: an owning box for recursive IR values (a graph inside an operator
// inside a graph, a command inside a command). It behaves like a T: copies are
// deep, equality compares the held values, and its codec is T's codec.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <utility>

#include "npu-ir/src/codec/codec_core.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir {

// A box always holds a value once constructed. Moving out of a box leaves it
// without one (like a moved-from container, it may then only be assigned or
// destroyed); reaching into such a box stops with an invariant failure
// instead of dereferencing null.
template <typename T>
class Box {
 public:
  using value_type = T;

  // Default construction needs a default T: a box is never empty by choice.
  // (Unconstrained, so that a box of a type still incomplete where the box
  // is declared can be named; the body is checked only where it is used.)
  Box() : ptr_(std::make_unique<T>()) {}
  // Implicit, so that a T can be passed where a Box<T> is held.
  Box(const T& value) : ptr_(std::make_unique<T>(value)) {}        // NOLINT
  Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  template <typename... Args>
  explicit Box(std::in_place_t, Args&&... args)
      : ptr_(std::make_unique<T>(std::forward<Args>(args)...)) {}

  Box(const Box& other) : ptr_(std::make_unique<T>(other.get())) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) {
      // Copy first so that assigning a box its own descendant stays valid.
      auto fresh = std::make_unique<T>(other.get());
      ptr_ = std::move(fresh);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    // Swap, so that the source keeps a value when this one had one.
    ptr_.swap(other.ptr_);
    return *this;
  }
  Box& operator=(const T& value) {
    *this = Box(value);
    return *this;
  }
  Box& operator=(T&& value) {
    if (ptr_) {
      *ptr_ = std::move(value);
    } else {
      ptr_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }
  ~Box() = default;

  // False only for a box that was moved from.
  bool has_value() const noexcept { return ptr_ != nullptr; }

  const T& get() const {
    NPU_ENSURE(ptr_ != nullptr, "use of a moved-from box");
    return *ptr_;
  }
  T& get() {
    NPU_ENSURE(ptr_ != nullptr, "use of a moved-from box");
    return *ptr_;
  }
  const T& operator*() const { return get(); }
  T& operator*() { return get(); }
  const T* operator->() const { return &get(); }
  T* operator->() { return &get(); }

  friend void swap(Box& a, Box& b) noexcept { a.ptr_.swap(b.ptr_); }

  // Unconstrained: a constraint on T's equality would recurse through a
  // recursive T. Only instantiated where used, so T needs == only then.
  friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

template <typename T>
Box(T) -> Box<T>;

}  // namespace npu_ir

namespace npu_ir::codec {

// A box is encoded, printed and compared as the value it holds.
template <typename T>
struct Codec<npu_ir::Box<T>> {
  static constexpr std::size_t min_size = Codec<T>::min_size;
  static DecodeResult<npu_ir::Box<T>> read(Reader& r) {
    auto value = Codec<T>::read(r);
    if (!value) return std::unexpected(std::move(value).error());
    return npu_ir::Box<T>(std::move(*value));
  }
  static void write(Writer& w, const npu_ir::Box<T>& v) { Codec<T>::write(w, v.get()); }
  static void debug(npu_utils::Formatter& f, const npu_ir::Box<T>& v) {
    Codec<T>::debug(f, v.get());
  }
  static bool equal(const npu_ir::Box<T>& a, const npu_ir::Box<T>& b) {
    return Codec<T>::equal(a.get(), b.get());
  }
};

}  // namespace npu_ir::codec
