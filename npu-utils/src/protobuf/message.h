// Table-driven protobuf messages: a message type is a plain record plus one
// table of its fields (number, name and the functions that read, write, size
// and print that member). Decoding, encoding and the debug form walk the
// table; `field_specs.h` builds the tables from member pointers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/src/protobuf/wire.h"

namespace npu_utils::protobuf {

// A bytes field: owned octets, or a view borrowed from the decoded input
// (decoding with `borrow_bytes`), so that reading a model's names does not
// copy its weights. A borrowed value, and every copy of it, is valid only
// while the input lives. Equality compares the octets.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> owned) : owned_(std::move(owned)) {}
  static Bytes borrowed(std::span<const std::uint8_t> view) {
    Bytes b;
    b.view_ = view;
    b.borrowed_ = true;
    return b;
  }

  std::span<const std::uint8_t> view() const {
    return borrowed_ ? view_ : std::span<const std::uint8_t>(owned_);
  }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  bool is_borrowed() const { return borrowed_; }
  // An owned copy of a borrowed value (itself when already owned).
  Bytes to_owned() const { return Bytes(std::vector<std::uint8_t>(view().begin(), view().end())); }

  friend bool operator==(const Bytes& a, const Bytes& b) {
    return std::ranges::equal(a.view(), b.view());
  }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
  bool borrowed_ = false;
};

// A singular message field: absent or one message, held on the heap so that
// a message may (through others) contain its own type. Copies are deep;
// equality compares presence and the held values.
template <typename T>
class Nested {
 public:
  Nested() = default;
  Nested(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit
  Nested(const Nested& o) : ptr_(o.ptr_ ? std::make_unique<T>(*o.ptr_) : nullptr) {}
  Nested(Nested&&) noexcept = default;
  Nested& operator=(const Nested& o) {
    if (this != &o) ptr_ = o.ptr_ ? std::make_unique<T>(*o.ptr_) : nullptr;
    return *this;
  }
  Nested& operator=(Nested&&) noexcept = default;
  ~Nested() = default;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The held message, created with every member absent when there is none.
  T& get_or_create() {
    if (!ptr_) ptr_ = std::make_unique<T>();
    return *ptr_;
  }
  // The held message, or nothing.
  const T* get() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Nested& a, const Nested& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

struct DecodeOptions {
  // Bytes fields borrow the input instead of copying it.
  bool borrow_bytes = false;
};

// One field of a message table. The functions take the message by address.
struct FieldSpec {
  using Decode = WireResult<void> (*)(void* msg, WireReader& r, WireType t, int budget,
                                      const DecodeOptions& options);
  using Size = std::size_t (*)(const void* msg, std::uint32_t number);
  using Encode = void (*)(const void* msg, WireWriter& w, std::uint32_t number);
  using Debug = void (*)(const void* msg, Formatter& f);

  std::uint32_t number = 0;
  std::string_view name;
  Decode decode = nullptr;
  Size size = nullptr;
  Encode encode = nullptr;
  Debug debug = nullptr;
  // The field's name in an error's path when it is not `name`: the
  // alternatives of a oneof go by the oneof's name.
  std::string_view path_name;
};

struct MessageSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;

  const FieldSpec* find(std::uint32_t number) const;
};

// A message type names its table through `proto_spec(std::type_identity<T>)`,
// found by argument-dependent lookup in the type's namespace.
template <typename T>
concept Message = requires {
  { proto_spec(std::type_identity<T>{}) } -> std::same_as<const MessageSpec&>;
};

template <Message T>
const MessageSpec& spec_of() {
  return proto_spec(std::type_identity<T>{});
}

// Reads fields into `msg` until the reader reaches `end`: listed fields by
// their table entry (an error gains the message and field name), others are
// skipped. `budget` is the message's own nesting budget.
WireResult<void> merge_fields(void* msg, const MessageSpec& spec, WireReader& r, std::size_t end,
                              int budget, const DecodeOptions& options);
std::size_t fields_size(const void* msg, const MessageSpec& spec);
void encode_fields(const void* msg, const MessageSpec& spec, WireWriter& w);
// `Name { field: value, ... }` with every listed field.
void debug_fields(const void* msg, const MessageSpec& spec, Formatter& f);

// A whole buffer as one top-level message (no length prefix).
template <Message T>
[[nodiscard]] WireResult<T> decode_message(std::span<const std::uint8_t> bytes,
                                           const DecodeOptions& options = {},
                                           int budget = kDefaultRecursionBudget) {
  T msg{};
  WireReader r(bytes);
  TRY(merge_fields(&msg, spec_of<T>(), r, bytes.size(), budget, options));
  return msg;
}

template <Message T>
std::size_t encoded_size(const T& msg) {
  return fields_size(&msg, spec_of<T>());
}

// Fields in table order; scalars at their absent value are left out, oneof
// alternatives that are held are always written, repeated numbers packed.
template <Message T>
std::vector<std::uint8_t> encode_message(const T& msg) {
  std::vector<std::uint8_t> out;
  out.reserve(encoded_size(msg));
  WireWriter w(out);
  encode_fields(&msg, spec_of<T>(), w);
  return out;
}

template <Message T>
void debug_message(Formatter& f, const T& msg) {
  debug_fields(&msg, spec_of<T>(), f);
}

}  // namespace npu_utils::protobuf
