// The two shape kinds that carry bare sizes: `UnlabeledShape` (sizes with no
// axis names) and `DynamicShape` (sizes fixed only at run time: known, or
// only their number known).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

struct UnlabeledShape {
  std::vector<std::uint64_t> sizes;
  friend bool operator==(const UnlabeledShape&, const UnlabeledShape&) = default;
};

class DynamicShape {
 public:
  struct Determined {
    std::vector<std::uint64_t> sizes;
    friend bool operator==(const Determined&, const Determined&) = default;
  };
  struct Undetermined {
    std::uint64_t ndim = 0;
    friend bool operator==(const Undetermined&, const Undetermined&) = default;
  };

  // Construction, copies, moves and comparison are compiled once, in plain_shapes.cpp: inline,
  // every file that includes this header paid for the variant's visits at its end, whether it used
  // them or not.
  DynamicShape();
  DynamicShape(const DynamicShape&);
  DynamicShape(DynamicShape&&) noexcept;
  DynamicShape& operator=(const DynamicShape&);
  DynamicShape& operator=(DynamicShape&&) noexcept;
  ~DynamicShape();
  static DynamicShape determined(std::vector<std::uint64_t> sizes);
  static DynamicShape undetermined(std::uint64_t ndim);

  bool is_determined() const { return std::holds_alternative<Determined>(v_); }
  // The sizes of a determined shape; nothing when undetermined.
  const std::vector<std::uint64_t>* sizes() const {
    const auto* d = std::get_if<Determined>(&v_);
    return d == nullptr ? nullptr : &d->sizes;
  }
  std::uint64_t ndim() const;
  const std::variant<Determined, Undetermined>& variant() const { return v_; }

  friend bool operator==(const DynamicShape&, const DynamicShape&);

 private:
  explicit DynamicShape(std::variant<Determined, Undetermined> v);
  std::variant<Determined, Undetermined> v_;
};

// "[1, 224, 224, 3]".
std::string to_string(const UnlabeledShape& s);
// "[1, 3] (dynamic)" or "[?, ?, ?] (dynamic)".
std::string to_string(const DynamicShape& s);
// `UnlabeledShape { sizes: [...] }`.
void debug_fmt(npu_utils::Formatter& f, const UnlabeledShape& s);
// `Determined { sizes: [...] }` or `Undetermined { ndim: N }`.
void debug_fmt(npu_utils::Formatter& f, const DynamicShape& s);

}  // namespace npu_ir_common
