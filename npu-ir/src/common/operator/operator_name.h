// `OperatorName`: the name of an operator, a path of segments separated by
// "/". It reads like a std::string (views, comparisons, concatenation,
// conversions to std::string and std::string_view) but holds names of up to
// kInlineCapacity bytes inside the value: a program names each of its
// thousands of operators, and a heap block per name (past std::string's 15
// bytes, as most paths are) was a third of its decode's allocations.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace npu_ir {

class OperatorName {
 public:
  static constexpr std::size_t kInlineCapacity = 47;
  static constexpr std::size_t npos = std::string_view::npos;

  OperatorName() noexcept { bytes_[0] = '\0'; }
  OperatorName(std::string_view text) { assign_new(text); }    // NOLINT: reads as a string
  OperatorName(const std::string& text) { assign_new(text); }  // NOLINT
  OperatorName(const char* text) { assign_new(text); }         // NOLINT
  OperatorName(const OperatorName& other) { assign_new(other.view()); }
  OperatorName(OperatorName&& other) noexcept { take(other); }
  OperatorName& operator=(const OperatorName& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  OperatorName& operator=(OperatorName&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  OperatorName& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  OperatorName& operator=(const std::string& text) { return *this = std::string_view(text); }
  OperatorName& operator=(const char* text) { return *this = std::string_view(text); }
  ~OperatorName() { release(); }

  const char* data() const noexcept { return on_heap() ? heap() : bytes_; }
  // NUL-terminated.
  const char* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return str(); }                 // NOLINT

  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size_; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size_ - 1]; }

  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept {
    return view().find(s, pos);
  }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::size_t rfind(std::string_view s, std::size_t pos = npos) const noexcept {
    return view().rfind(s, pos);
  }
  std::size_t rfind(char c, std::size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool contains(std::string_view s) const noexcept { return view().find(s) != npos; }
  // As std::string's: a copy of the part (out-of-range `pos` throws).
  std::string substr(std::size_t pos = 0, std::size_t n = npos) const {
    return std::string(view().substr(pos, n));
  }

  void clear() noexcept {
    release();
    bytes_[0] = '\0';
  }
  OperatorName& operator+=(std::string_view s) {
    assign(std::string(view()) + std::string(s));
    return *this;
  }

  friend bool operator==(const OperatorName& a, const OperatorName& b) noexcept {
    return a.view() == b.view();
  }
  // One overload per text type, so that none of them needs a conversion.
  friend bool operator==(const OperatorName& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const OperatorName& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const OperatorName& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const OperatorName& a, const OperatorName& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const OperatorName& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const OperatorName& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const OperatorName& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  template <typename CharT, typename Traits>
  friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out,
                                                       const OperatorName& name) {
    return out << name.view();
  }
  friend std::string operator+(const OperatorName& a, std::string_view b) {
    std::string out(a.view());
    out += b;
    return out;
  }
  friend std::string operator+(std::string_view a, const OperatorName& b) {
    std::string out(a);
    out += b.view();
    return out;
  }
  friend std::string operator+(const OperatorName& a, char b) {
    std::string out(a.view());
    out += b;
    return out;
  }

 private:
  bool on_heap() const noexcept { return size_ > kInlineCapacity; }
  char* heap() const noexcept {
    char* p;
    std::memcpy(&p, bytes_, sizeof(p));
    return p;
  }
  // Into a value that holds nothing (fresh or released).
  void assign_new(std::string_view text) {
    size_ = text.size();
    if (size_ > kInlineCapacity) {
      char* to = new char[size_ + 1];
      std::memcpy(bytes_, &to, sizeof(to));
      std::memcpy(to, text.data(), size_);
      to[size_] = '\0';
      return;
    }
    copy_short(bytes_, text.data(), size_);
    bytes_[size_] = '\0';
  }
  // At most kInlineCapacity bytes in overlapping fixed-size copies, not a
  // call of memcpy: a decoded program names each of its operators.
  static void copy_short(char* to, const char* from, std::size_t n) noexcept {
    if (n >= 16) {
      std::memcpy(to, from, 16);
      if (n > 32) std::memcpy(to + 16, from + 16, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n != 0) {
      // 1 to 3 bytes: the first, middle and last cover them.
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  void assign(std::string_view text) {
    // `text` may lie inside this name: copied before the old bytes go.
    OperatorName fresh(text);
    release();
    take(fresh);
  }
  void take(OperatorName& other) noexcept {
    // The whole array, the text or the heap pointer: a fixed-size copy
    // rather than a call.
    size_ = other.size_;
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.size_ = 0;
    other.bytes_[0] = '\0';
  }
  void release() noexcept {
    if (on_heap()) delete[] heap();
    size_ = 0;
  }

  std::size_t size_ = 0;
  // The text and its NUL when it fits, else the pointer to its heap block:
  // the size tells which.
  char bytes_[kInlineCapacity + 1];
};

}  // namespace npu_ir

template <>
struct fmt::formatter<npu_ir::OperatorName> : fmt::formatter<std::string_view> {
  auto format(const npu_ir::OperatorName& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.view(), ctx);
  }
};

template <>
struct std::hash<npu_ir::OperatorName> {
  std::size_t operator()(const npu_ir::OperatorName& v) const noexcept {
    return std::hash<std::string_view>{}(v.view());
  }
};
