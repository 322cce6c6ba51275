// Small wire types that exercise every part of the codec the way the IR
// types will: a record of interleaved field types, a unit enumeration, an
// enumeration with struct, tuple and unit variants, and a recursive type.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::codec::sample {

enum class Color : std::uint32_t { Red, Green, Blue };

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Struct-variant payloads: their record names are the variant names.
struct Undetermined {
  std::uint64_t ndim = 0;
};
struct Determined {
  std::vector<std::uint64_t> sizes;
};
struct Dyn : std::variant<Undetermined, Determined> {
  using variant::variant;
};

// Tuple variants (a record, two values), a unit variant, a wrapped byte.
struct Step
    : std::variant<Point, std::tuple<std::uint64_t, std::uint8_t>, std::monostate, std::uint8_t> {
  using variant::variant;
};

struct Mixed {
  std::uint8_t a = 0;
  std::int32_t b = 0;
  bool c = false;
  std::optional<std::uint16_t> d;
  std::string e;
  std::vector<std::uint8_t> f;
  double g = 0;
  Color h = Color::Red;
  Dyn i;
  std::vector<Step> j;
  std::map<std::uint64_t, std::uint32_t> k;
  IndexedOption<Color> l;
  std::array<std::int16_t, 2> m{};
  float n = 0;
};

// Recursive: an expression tree.
struct Expr;
struct Leaf {
  std::uint32_t value = 0;
};
struct Add {
  std::unique_ptr<Expr> lhs;
  std::unique_ptr<Expr> rhs;
};
struct Expr : std::variant<Leaf, Add> {
  using variant::variant;
};

// Hash containers.
struct Tables {
  std::unordered_map<std::uint64_t, std::uint32_t> by_key;
  std::set<std::string> names;
};

// A class that keeps its fields private: described by getters and a builder.
class Span {
 public:
  Span() = default;
  Span(std::uint64_t begin, std::string label) : begin_(begin), label_(std::move(label)) {}
  std::uint64_t begin() const { return begin_; }
  const std::string& label() const { return label_; }

 private:
  std::uint64_t begin_ = 0;
  std::string label_;
};

// An insertion-ordered map with a hand-written codec: a repeated key keeps
// its first position and takes the last value.
class OrderedSizes {
 public:
  void insert(Color key, std::uint64_t size);
  const std::vector<std::pair<Color, std::uint64_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<Color, std::uint64_t>> entries_;
};

}  // namespace npu_ir::codec::sample

NPU_CODEC_DECLARE(npu_ir::codec::sample::Color);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Point);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Dyn);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Step);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Mixed);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Expr);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Tables);
NPU_CODEC_DECLARE(npu_ir::codec::sample::Span);
NPU_CODEC_DECLARE(npu_ir::codec::sample::OrderedSizes);
