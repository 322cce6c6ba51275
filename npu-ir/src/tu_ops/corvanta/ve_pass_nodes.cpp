// What one node of a vector-engine pass does to the calculator's state: the
// arithmetic nodes pair the elements their branches select with operand
// values and write the results back; WriteCache fills the cache (sending
// execution back to a node that read it too early); the conversion, filter,
// regrouping and reduction nodes rewrite the stream.
//
// Stream elements are read and written in place through the buffer layout;
// the per-branch lists are reused from branch to branch.
#include <algorithm>
#include <array>
#include <bit>

#include <fmt/ranges.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_calculator.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_stream.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/src/vector_ops/lane_walk.h"
#include "npu-utils/src/get_element.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {

namespace {

using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_utils::fail;
using npu_utils::Result;
using vector_ops::LaneValue;

// The elements one branch applies to: a branch's rule, or a group the
// calculator chose.
struct Selector {
  // Points into the caller's rule without owning it; null means `own` is the rule in force.
  const ValidBranchIds* rule = nullptr;
  ValidBranchIds own;

  // Keeps only the address of `v`, so the rule must outlive the selector. Here it belongs to a
  // branch of the node being run; a temporary would leave `rule` dangling.
  static Selector of(const ValidBranchIds& v) {
    Selector s;
    s.rule = &v;
    return s;
  }
  // Builds the rule itself and leaves `rule` null, so copying the selector copies the rule with
  // it.
  static Selector group(std::uint64_t id) {
    Selector s;
    s.own = ValidBranchIds::ValidGroup{vector_ops::GroupId{id}};
    return s;
  }
  const ValidBranchIds& ids() const { return rule != nullptr ? *rule : own; }
  bool is_bitmap() const { return std::holds_alternative<ValidBranchIds::ValidBitmap>(ids()); }
  // Where no position is known a bitmap selects nothing.
  Result<bool> selects(std::uint8_t code) const {
    if (is_bitmap()) return false;
    // Position 0 and access width 1 are fixed arguments: the element's real position never reaches
    // the rule, which is why bitmaps are turned away first.
    return ids().accepts(code, 0, 1);
  }
};

// The logical positions, below `count`, of the elements whose branch-log
// code `s` selects, into `selected`: elements and codes are walked in
// lockstep, to the end of the shorter.
Result<void> select_branch_elements(const Selector& s, std::uint64_t count,
                                    std::span<const std::uint8_t> codes,
                                    std::vector<std::uint64_t>& selected) {
  selected.clear();
  // Elements beyond the last code are never selected: with 8 elements and 6 codes, positions 6 and
  // 7 stay out of every branch.
  const std::uint64_t n = std::min<std::uint64_t>(codes.size(), count);
  for (std::uint64_t k = 0; k < n; ++k) {
    if (TRY(s.selects(codes[k]))) selected.push_back(k);
  }
  return {};
}

std::string position_text(std::span<const std::uint64_t> p) {
  return fmt::format("{}", p);
}

// Passes on widths 0 to 31 and turns any larger one into an error before a conversion loop has
// touched the stream.
Result<std::uint32_t> fixed_point_width(std::uint32_t w) {
  if (w >= 32) return fail("fixed-point integer width {} is not below 32", w);
  return w;
}

}  // namespace

// One node run over the calculator's state.
struct NodeRun {
  // Binds to the calculator's scratch lists, so two runs over one calculator must not be active
  // together. The lists still hold an earlier node's words; each user clears, resizes or assigns
  // them before reading.
  NodeRun(VePassCalculator& c, const VePassNode& n, VePassState& s)
      : calc(c),
        node(n),
        state(s),
        selected(c.scratch_selected_),
        operand(c.scratch_operand_),
        staging(c.scratch_staging_) {}

  VePassCalculator& calc;
  const VePassNode& node;
  VePassState& state;
  npu_alu::ArchitectureKind kind = npu_config::global_config().architecture_kind();
  // Set by open_stream, as is `words`; both describe the stream as it was then and do not follow a
  // later replacement of `state.stream`.
  StreamLayout layout;
  std::span<std::uint32_t> words;  // the stream's buffer words
  // One branch's selection (logical element indices) and operand values,
  // and a list for words on their way; the calculator's, reused by every
  // node.
  std::vector<std::uint64_t>& selected;
  std::vector<std::uint32_t>& operand;
  std::vector<std::uint32_t>& staging;

  bool stream_is_f32() const { return state.stream.element_type().kind() == ElementKind::Float32; }

  // The stream's words; `writable` gives the stream a buffer of its own
  // first (a cache or checkpoint may share it).
  Result<void> open_stream(bool writable) {
    layout = TRY(StreamLayout::of(state.stream));
    auto& buffer = state.stream.buffer_mut();
    std::byte* data = nullptr;
    if (writable) {
      // Must come before the data pointer is taken, since giving the stream its own buffer can
      // move the words.
      buffer.make_mut();
      data = buffer.as_mut_slice().data();
    } else {
      // The cast only lets both cases share one span type. Words reached this way must not be
      // written, because the buffer may also belong to the cache.
      data = const_cast<std::byte*>(buffer.data());
    }
    words = {reinterpret_cast<std::uint32_t*>(data), static_cast<std::size_t>(layout.words)};
    return {};
  }
  // Maps a logical index to its place in the buffer, which need not be the same number. Usable
  // only after open_stream, with `k` below `layout.count`.
  std::uint32_t& element(std::uint64_t k) { return words[layout.offset(k)]; }

  // Works from the stream's present shape, so a node must call it before it replaces
  // `state.stream`.
  Result<BufferShape> output_shape() const {
    const BufferShape* shape = TRY(state.stream.shape().as_buffer());
    return ve_pass::output_shape(node.pass_op, *shape, calc.is_split_concat_noop_);
  }

  // The elements `s` selects, in logical order.
  Result<void> select(const Selector& s) {
    return select_branch_elements(s, layout.count, state.branches, selected);
  }

  // The words of the elements `s` selects, into `staging`.
  Result<std::span<const std::uint32_t>> collect_branch_values(const Selector& s) {
    TRY(select(s));
    staging.resize(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i) staging[i] = element(selected[i]);
    return std::span<const std::uint32_t>(staging);
  }

  // The selection of `s` with one operand word per selected element.
  Result<void> gather_operand(const VeRhs& rhs, const Selector& s) {
    // A bitmap selector selects nothing, so without this error the branch would quietly do no
    // work.
    if (s.is_bitmap()) {
      return fail("a ValidBitmap branch cannot pair an operand with stream elements");
    }
    // The selection comes first because its size decides how many operand words are needed in each
    // case below.
    TRY(select(s));
    operand.clear();
    if (const auto* c = std::get_if<VeRhs::Const>(&rhs)) {
      const LaneValue v = LaneValue::of(c->v);
      operand.assign(selected.size(), v.bits);
      return {};
    }
    if (const auto* cached = std::get_if<VeRhs::Cached>(&rhs)) {
      if (cached->write_cache_filter) {
        return fail("a Cached operand filtered by group {} is not supported",
                    cached->write_cache_filter->value);
      }
      if (!state.cache) {
        // Read the zeros now; the WriteCache that follows comes back here.
        calc.checkpoint_ = VePassState{state.node_index, state.branch_log, state.branches,
                                       state.cache, state.stream};
        operand.assign(selected.size(), 0);
        return {};
      }
      const StreamLayout cache = TRY(StreamLayout::of(*state.cache));
      // Pairing goes by order, not by position: the first cached word meets the first selected
      // element, wherever that element lies in the stream.
      logical_words_into(cache, state.cache->buffer(), operand);
      return pair_words("the cache");
    }
    const auto& load = std::get<VeRhs::Load>(rhs);
    if (load.reshape_as) return fail("a Load operand reshaped as another shape is not supported");
    if (!load.tiles.empty()) return fail("a tiled Load operand is not supported");
    if (!load.slices.empty()) return fail("a sliced Load operand is not supported");
    if (load.stride) return fail("a strided Load operand is not supported");
    // The map holds plain pointers, so the operand tensors must stay alive for as long as the
    // calculator runs nodes.
    const Tensor& t = **TRY(npu_utils::get_element(calc.operand_tensors_, load.id));
    const StreamLayout source = TRY(StreamLayout::of(t));
    const auto from = source.shape.slice_axes();
    const auto to = layout.shape.slice_axes();
    auto tags = [](const std::vector<npu_ir_common::AxisTagSize>& axes) {
      std::vector<npu_ir_common::AxisTag> out;
      for (const auto& a : axes) out.push_back(a.tag);
      return out;
    };
    // Only tags and their order are compared here, not sizes. A longer operand is therefore
    // accepted, and pair_words drops what is left over.
    if (tags(from) == tags(to)) {
      logical_words_into(source, t.buffer(), operand);
      return pair_words("the loaded operand");
    }
    // The operand's slice axes in the stream's order.
    const auto perm = TRY(axis_tag_permutation(tags(from), tags(to)));
    // permute_slices counts with the stream's sizes but steps with the operand's strides, so a
    // differing axis size would make it fetch wrong words or run outside the slice.
    bool same_sizes = source.count == layout.count;
    for (std::size_t j = 0; j < to.size(); ++j) same_sizes &= from[perm[j]].size == to[j].size;
    if (!same_sizes) {
      return fail("a Load operand of {} does not permute onto the stream's {}",
                  npu_ir_common::to_string(source.shape), npu_ir_common::to_string(layout.shape));
    }
    // The rearrangement cannot be done in place, so `staging` holds the source and `operand`
    // receives the result.
    logical_words_into(source, t.buffer(), staging);
    permute_slices(staging, from, to, perm, operand);
    return pair_words("the loaded operand");
  }

  // The words of each slice (axes `from`, row-major) rearranged into the
  // axis order `to`, where stream axis j is operand axis perm[j].
  static void permute_slices(const std::vector<std::uint32_t>& words,
                             const std::vector<npu_ir_common::AxisTagSize>& from,
                             const std::vector<npu_ir_common::AxisTagSize>& to,
                             const std::vector<std::size_t>& perm,
                             std::vector<std::uint32_t>& out) {
    // Row-major strides of the operand's axes. For `from` sizes {2, 3} they are {3, 1}; with `to`
    // sizes {3, 2} and perm {1, 0}, the slice 0 1 2 3 4 5 comes out as 0 3 1 4 2 5.
    std::vector<std::uint64_t> from_stride(from.size(), 1);
    for (std::size_t i = from.size(); i-- > 1;) from_stride[i - 1] = from_stride[i] * from[i].size;
    std::uint64_t slice = 1;
    for (const auto& a : to) slice *= a.size;
    out.assign(words.size(), 0);
    std::vector<std::uint64_t> index(to.size(), 0);
    // A slice volume of zero would never advance `base`, hence the test. Words after the last
    // whole slice are not copied and stay zero in `out`.
    for (std::uint64_t base = 0; slice != 0 && base + slice <= words.size(); base += slice) {
      std::ranges::fill(index, 0);
      for (std::uint64_t k = 0; k < slice; ++k) {
        std::uint64_t at = 0;
        for (std::size_t j = 0; j < to.size(); ++j) at += index[j] * from_stride[perm[j]];
        out[base + k] = words[base + at];
        // Counts `index` up like an odometer with the last stream axis fastest; an axis that
        // reaches its size returns to 0 and carries into the one before it.
        for (std::size_t j = to.size(); j-- > 0;) {
          if (++index[j] < to[j].size) break;
          index[j] = 0;
        }
      }
    }
  }

  // Hands out the words in `operand` one per selected element; too few
  // would leave elements silently unchanged.
  Result<void> pair_words(std::string_view what) {
    if (operand.size() < selected.size()) {
      return fail("{} holds {} values for {} selected elements", what, operand.size(),
                  selected.size());
    }
    // Surplus words are cut off: for selected elements 2 and 5 and operand words 10, 20, 30,
    // element 2 gets 10, element 5 gets 20 and 30 is dropped.
    operand.resize(selected.size());
    return {};
  }

  // ---- nodes ----

  Result<void> unary(const VePassOp::Unary& op) {
    // Branches run in order over the same words, so an element that two branches select is changed
    // twice, the second time from the first result.
    for (const VePassBranch& b : node.branches) {
      const Selector s = Selector::of(b.valid_branch_ids);
      if (b.operand) {
        // With an operand the function is applied to the operand word and its result replaces the
        // element. The element's old value is not read, so the stream's type is not tested on this
        // path.
        TRY(gather_operand(*b.operand, s));
        for (std::size_t i = 0; i < selected.size(); ++i) {
          element(selected[i]) = std::bit_cast<std::uint32_t>(
              vector_ops::evaluate_unary_f32(op.op, std::bit_cast<float>(operand[i]), kind));
        }
        continue;
      }
      if (!stream_is_f32()) {
        return fail("Invalid type reference of `f32` to tensor of type `{}`",
                    state.stream.element_type());
      }
      TRY(select(s));
      for (const std::uint64_t k : selected) {
        std::uint32_t& e = element(k);
        e = std::bit_cast<std::uint32_t>(
            vector_ops::evaluate_unary_f32(op.op, std::bit_cast<float>(e), kind));
      }
    }
    return {};
  }

  Result<void> binary(const VePassOp::Binary& op) {
    // The length is tested first because the next check reads both entries.
    if (op.position.size() != 2) return fail("position.len({}) == 2", op.position.size());
    if (op.position[0] > 1 || op.position[1] > 1) {
      return fail("invalid position {}", position_text(op.position));
    }
    const bool f32 = stream_is_f32();
    for (const VePassBranch& b : node.branches) {
      if (!b.operand) return fail("a Binary branch has no operand");
      TRY(gather_operand(*b.operand, Selector::of(b.valid_branch_ids)));
      for (std::size_t i = 0; i < selected.size(); ++i) {
        std::uint32_t& e = element(selected[i]);
        // Copies both sources before `e` is overwritten. Position 0 means the stream element and 1
        // the operand: for a subtraction with element 5 and operand 2, {0, 1} gives 3 and {1, 0}
        // gives -3.
        const std::uint32_t src[2] = {e, operand[i]};
        const std::uint32_t x = src[op.position[0]];
        const std::uint32_t y = src[op.position[1]];
        // The stream's type alone chooses the arithmetic; a stream that is not Float32 has its
        // words, and the operand's, taken as signed 32-bit integers.
        if (f32) {
          e = std::bit_cast<std::uint32_t>(TRY(vector_ops::evaluate_binary_f32(
              op.op, std::bit_cast<float>(x), std::bit_cast<float>(y), kind)));
        } else {
          e = static_cast<std::uint32_t>(TRY(vector_ops::evaluate_binary_i32(
              op.op, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))));
        }
      }
    }
    return {};
  }

  Result<void> ternary(const VePassOp::Ternary& op) {
    const auto& p = op.position;
    if (p.size() != 3) return fail("position.len({}) == 3", p.size());
    // Each entry names a source: 0 the stream element, 1 the operand, 2 the constant `operand2`.
    // With element 2, operand 3 and constant 4, {0, 1, 2} gives 2 x 3 + 4 = 10 and {0, 2, 1} gives
    // 2 x 4 + 3 = 11.
    static constexpr std::array<std::array<std::uint64_t, 3>, 7> kAccepted = {
        {{0, 0, 2}, {0, 1, 2}, {0, 2, 0}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 0}}};
    if (std::ranges::find(kAccepted, std::array<std::uint64_t, 3>{p[0], p[1], p[2]}) ==
        kAccepted.end()) {
      return fail("invalid position {}", position_text(p));
    }
    for (const VePassBranch& b : node.branches) {
      if (!b.operand) return fail("a Ternary branch has no operand");
      if (!b.operand2) return fail("a Ternary branch has no operand2");
      // One constant serves the whole branch, so its bits are worked out once before the elements
      // are walked.
      const std::uint32_t c = LaneValue::of(*b.operand2).bits;
      TRY(gather_operand(*b.operand, Selector::of(b.valid_branch_ids)));
      for (std::size_t i = 0; i < selected.size(); ++i) {
        std::uint32_t& e = element(selected[i]);
        const float src[3] = {std::bit_cast<float>(e), std::bit_cast<float>(operand[i]),
                              std::bit_cast<float>(c)};
        e = std::bit_cast<std::uint32_t>(
            vector_ops::fma_f32(src[p[0]], src[p[1]], src[p[2]], kind));
      }
    }
    return {};
  }

  Result<std::optional<VePassState>> write_cache() {
    Tensor cache;
    // With a filter, the chosen group's words fill the cache shape in logical order. The shape and
    // type can be dereferenced because create drops the filter when there is no cache.
    if (calc.write_cache_filter_) {
      const Selector s = Selector::group(*calc.write_cache_filter_);
      const auto values = TRY(collect_branch_values(s));
      cache = TRY(tensor_of_logical_words(*calc.cache_shape_, *calc.cache_element_type_, values));
    } else {
      // The whole stream becomes the cache and the two may then share a buffer, which is why
      // in-place nodes ask open_stream for a writable one.
      cache = state.stream;
    }
    if (calc.checkpoint_) {
      VePassState restored = std::move(*calc.checkpoint_);
      // Cleared before execution goes back. The reading node then finds the cache filled and
      // leaves no new checkpoint, so when this node is reached again it takes the path below and
      // the pass moves on.
      calc.checkpoint_.reset();
      restored.cache = std::move(cache);
      return std::optional<VePassState>(std::move(restored));
    }
    state.cache = std::move(cache);
    return std::optional<VePassState>();
  }

  // Converts every element whatever its branch code; the node's branches are not consulted.
  Result<void> fxp_to_fp(std::uint32_t int_width) {
    const std::uint32_t w = TRY(fixed_point_width(int_width));
    for (std::uint64_t k = 0; k < layout.count; ++k) {
      std::uint32_t& e = element(k);
      e = std::bit_cast<std::uint32_t>(
          npu_alu::fixed_point_to_f32(static_cast<std::int32_t>(e), w, kind));
    }
    // The words already hold float bits at this point, and the new type makes later nodes read
    // them as such.
    state.stream.set_element_type(npu_ir_common::ElementType::float32());
    return {};
  }

  Result<void> fp_to_fxp(const VePassOp::FpToFxp& op) {
    const std::uint32_t w = TRY(fixed_point_width(op.int_width));
    for (std::uint64_t k = 0; k < layout.count; ++k) {
      std::uint32_t& e = element(k);
      e = static_cast<std::uint32_t>(npu_alu::f32_to_fixed_point(std::bit_cast<float>(e), w));
    }
    // The new type comes from the node, not from the stream, and is set only once all words have
    // been converted.
    state.stream.set_element_type(op.element_type);
    return {};
  }

  Result<void> filter(const VePassOp::Filter& op) {
    if (node.branches.size() != 1) return fail("filter layer should have single branch");
    const ValidBranchIds& condition = node.branches[0].valid_branch_ids;
    const std::uint64_t v = layout.shape.slice_volume();
    // A zero volume would keep the slice loop below from advancing.
    if (v == 0) return fail("zero slice volume");
    const std::uint64_t access = npu_config::global_config().ve_max_access_width;
    if (access == 0) return fail("zero access width");
    const std::span<const std::uint8_t> codes = state.branches;
    const std::uint64_t n = std::min<std::uint64_t>(words.size(), codes.size());
    std::vector<std::uint32_t> out;
    // Without `reduce` each slice is padded with zeros to its full volume, so the output can be as
    // long as the input; with it, at most `n` values are kept.
    out.reserve(op.reduce ? n : words.size());
    // Each slice is filtered apart, with positions starting again at 0. With v = 8 and n = 20 the
    // lengths are 8, 8 and 4; unless `reduce` is set, the short one is still padded to 8.
    for (std::uint64_t at = 0; at < n; at += v) {
      const std::uint64_t len = std::min(v, n - at);
      TRY(collect_valid_values(codes.subspan(at, len),
                               std::span<const std::uint32_t>(words).subspan(at, len), condition,
                               access, op.reduce, v, out));
    }
    auto shape = TRY(output_shape());
    // Kept as the last step: `words` and `codes.subspan` pairs were cut from the old stream, and
    // `words` must not be used once it is replaced.
    state.stream = TRY(Tensor::create(std::move(shape), state.stream.element_type(),
                                      npu_ir_common::Buffer::from_vec(std::move(out))));
    return {};
  }

  Result<void> relayout(vector_ops::ConcatMode mode) {
    // Serves both Split and Concat. Any mode but Bypass leaves the stream as it is.
    if (calc.is_split_concat_noop_ || mode != vector_ops::ConcatMode::Bypass) return {};
    auto shape = TRY(output_shape());
    if (shape == layout.shape) return {};
    if (state.stream.element_type().kind() == ElementKind::Bool) return fail("not implemented");
    // The values are taken out in logical order and laid into the new shape in that same order, so
    // an element keeps its logical index while its buffer offset may change.
    const auto values = logical_words(layout, state.stream.buffer());
    state.stream =
        TRY(tensor_of_logical_words(std::move(shape), state.stream.element_type(), values));
    return {};
  }

  Result<void> global_reduce(const VePassOp::GlobalReduce& op) {
    if (!op.broadcast) return fail("not yet implemented");
    if (node.branches.size() != 1) return fail("global reduce layer should have single branch");
    const auto values = TRY(collect_branch_values(Selector::of(node.branches[0].valid_branch_ids)));
    // `s` is the number of words in one group, the product of the in-slice and tail axes; words at
    // the same place in successive groups are reduced together.
    std::uint64_t s = 1;
    for (const auto& a : layout.shape.in_slice_shape()) s *= a.size;
    for (const auto& a : layout.shape.tail_shape()) s *= a.size;
    std::uint64_t chunk = 0;
    // A wrapped product would give a chunk smaller than ratio x s, and the inner loops would then
    // read beyond `values`.
    if (__builtin_mul_overflow(op.reduction_ratio, s, &chunk)) {
      return fail("global reduction chunk of {} x {} overflows", op.reduction_ratio, s);
    }
    // A zero chunk would keep the loop over `values` from ever advancing.
    if (chunk == 0) return fail("zero global reduction chunk");
    const bool f32 = stream_is_f32();
    const std::uint32_t start = LaneValue::of(vector_ops::global_reduce_identity(op.op)).bits;
    std::vector<std::uint32_t> out;
    out.reserve(values.size() / chunk * chunk);
    // `values` still views `staging`, so the accumulator has to borrow the other list.
    std::vector<std::uint32_t>& acc = operand;
    acc.resize(s);
    // Takes whole chunks only. For an addition with s = 2, ratio 3 and values 1 to 6, acc becomes
    // 1+3+5 = 9 and 2+4+6 = 12, and the output is 9 12 9 12 9 12.
    for (std::uint64_t at = 0; at + chunk <= values.size(); at += chunk) {
      std::ranges::fill(acc, start);
      for (std::uint64_t g = 0; g < op.reduction_ratio; ++g) {
        for (std::uint64_t j = 0; j < s; ++j) {
          acc[j] =
              TRY(vector_ops::global_reduce_step_word(op.op, acc[j], values[at + g * s + j], f32));
        }
      }
      // Repeats the result once for each group that went into it, so a chunk gives out as many
      // words as it took in.
      for (std::uint64_t g = 0; g < op.reduction_ratio; ++g)
        out.insert(out.end(), acc.begin(), acc.end());
    }
    auto shape = TRY(output_shape());
    state.stream = TRY(tensor_of_logical_words(std::move(shape), state.stream.element_type(), out));
    return {};
  }

  Result<void> local_reduce(const VePassOp::LocalReduce& op) {
    if (op.store && op.ops.size() > 1) return fail("not yet implemented");
    if (op.ops.empty()) return fail("a LocalReduce node without operations");
    const vector_ops::LocalReduceOp r = op.ops[0];
    const bool f32 = stream_is_f32();
    const std::uint32_t start = vector_ops::local_reduce_identity_word(r);
    auto lane = [&](std::uint32_t w) {
      return f32 ? LaneValue::f32_bits(w) : LaneValue::i32(static_cast<std::int32_t>(w));
    };
    // Tries the step that reports only success or failure first; when it declines, the second call
    // supplies either the value or the error to return.
    auto step = [&](std::uint32_t a, std::uint32_t b) -> Result<std::uint32_t> {
      LaneValue out;
      if (vector_ops::try_local_reduce_step(r, lane(a), lane(b), kind, out)) return out.bits;
      return TRY(vector_ops::local_reduce_step(r, lane(a), lane(b), kind)).bits;
    };
    // A working copy that shrinks as axes are folded away; `layout.shape` keeps the stream's own
    // axes.
    std::vector<npu_ir_common::AxisTagSize> axes = layout.shape.axes();
    // The words being reduced and the next axis's results: the scratch lists.
    std::vector<std::uint32_t>& values = staging;
    std::vector<std::uint32_t>& out = operand;
    values.clear();
    const auto& tail = layout.shape.tail_shape();
    // The tail's last axis is the last of all.
    const auto reduced_at_first = tagged_axis_positions(axes, op.reduce_axes);
    // Positions are ascending, so only the last one needs comparing with the final axis.
    if (!tail.empty() && !reduced_at_first.empty() && reduced_at_first.back() + 1 == axes.size()) {
      // Each access of h words, in buffer order, folds into one word first.
      const std::uint64_t h = npu_config::global_config().ve_half_access_width();
      if (h == 0) return fail("zero access width");
      values.reserve(words.size() / h);
      for (std::uint64_t at = 0; at + h <= words.size(); at += h) {
        std::uint32_t acc = start;
        for (std::uint64_t i = 0; i < h; ++i) acc = TRY(step(acc, words[at + i]));
        values.push_back(acc);
      }
      // Takes the h folded words off the axes from the innermost outwards. With h = 8 and axes {4,
      // 4, 4}, the last axis goes and leaves remain 2, then the middle one shrinks to 2; axes {4,
      // 2} match the 64 / 8 = 8 folded words.
      std::uint64_t remain = h;
      bool ended = false;
      while (!axes.empty()) {
        auto& a = axes.back();
        // Tested before the divisions below, which would otherwise take a remainder by zero.
        if (a.size == 0) return fail("a zero-sized axis in the local reduction");
        if (a.size <= remain) {
          if (remain % a.size != 0) return fail("assertion failed: remain % axis.size == 0");
          remain /= a.size;
          axes.pop_back();
          continue;
        }
        if (a.size % remain != 0) return fail("assertion failed: axis.size % remain == 0");
        a.size /= remain;
        ended = true;
        break;
      }
      if (!ended) return fail("the local reduction's access fold runs out of axes");
      std::uint64_t volume = 1;
      for (const auto& a : axes) volume *= a.size;
      // The loop over the reduced axes derives its strides from these sizes, so they must agree
      // with the number of words first.
      if (volume != values.size()) {
        return fail("{} folded words do not fill the axes of {} elements", values.size(), volume);
      }
    } else {
      logical_words_into(layout, state.stream.buffer(), values);
    }
    // Along each reduced axis, innermost first (removing an axis leaves the
    // earlier positions as they are).
    const auto reduced_positions = tagged_axis_positions(axes, op.reduce_axes);
    for (auto at = reduced_positions.rbegin(); at != reduced_positions.rend(); ++at) {
      const std::size_t a = *at;
      std::uint64_t inner = 1;
      for (std::size_t b = a + 1; b < axes.size(); ++b) inner *= axes[b].size;
      const std::uint64_t n = axes[a].size;
      const std::uint64_t run = n * inner;
      // A zero-sized axis makes `run` zero; the test avoids dividing by it and leaves an empty
      // result.
      const std::uint64_t outer = run == 0 ? 0 : values.size() / run;
      out.assign(outer * inner, start);
      // Every position of the axis folds onto one output word.
      const std::array<std::uint64_t, 3> sizes{outer, n, inner};
      // The zero stride makes all n positions land on the same output word. Reducing the middle of
      // axes {2, 3, 4} gives outer 2 and inner 4; word 17, at (1, 1, 1), goes to 1 x 4 + 0 + 1 =
      // 5.
      const std::array<std::uint64_t, 3> strides{inner, 0, 1};
      TRY(vector_ops::accumulate_along_walk(values, out, sizes, strides, r, f32));
      // The result becomes the next axis's input, and the old input's storage is kept for the next
      // output.
      std::swap(values, out);
      axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(a));
    }
    auto shape = TRY(output_shape());
    state.stream =
        TRY(tensor_of_logical_words(std::move(shape), state.stream.element_type(), values));
    return {};
  }
};

Result<std::optional<VePassState>> VePassCalculator::evaluate_node(const VePassNode& node) {
  NodeRun run(*this, node, state_);
  const auto& op = node.pass_op;
  // Only the nodes that rewrite elements in place write through the view.
  const bool in_place = std::holds_alternative<VePassOp::Unary>(op) ||
                        std::holds_alternative<VePassOp::Binary>(op) ||
                        std::holds_alternative<VePassOp::Ternary>(op) ||
                        std::holds_alternative<VePassOp::FxpToFp>(op) ||
                        std::holds_alternative<VePassOp::FpToFxp>(op);
  // Has to precede every handler, as they rely on `layout` and `words`. A new kind of node that
  // writes through element() must be added to `in_place`, or it could alter the cache through a
  // shared buffer.
  TRY(run.open_stream(in_place));
  if (const auto* u = std::get_if<VePassOp::Unary>(&op)) {
    TRY(run.unary(*u));
  } else if (const auto* b = std::get_if<VePassOp::Binary>(&op)) {
    TRY(run.binary(*b));
  } else if (const auto* t = std::get_if<VePassOp::Ternary>(&op)) {
    TRY(run.ternary(*t));
  } else if (std::holds_alternative<VePassOp::WriteCache>(op)) {
    // The only handler that can hand back a state to continue from; the others change `state_`
    // directly and fall through to the empty result.
    return run.write_cache();
  } else if (const auto* f = std::get_if<VePassOp::FxpToFp>(&op)) {
    TRY(run.fxp_to_fp(f->int_width));
  } else if (const auto* f = std::get_if<VePassOp::FpToFxp>(&op)) {
    TRY(run.fp_to_fxp(*f));
  } else if (const auto* f = std::get_if<VePassOp::Filter>(&op)) {
    TRY(run.filter(*f));
  } else if (const auto* s = std::get_if<VePassOp::Split>(&op)) {
    TRY(run.relayout(s->mode));
  } else if (const auto* c = std::get_if<VePassOp::Concat>(&op)) {
    TRY(run.relayout(c->mode));
  } else if (const auto* g = std::get_if<VePassOp::GlobalReduce>(&op)) {
    TRY(run.global_reduce(*g));
  } else if (const auto* l = std::get_if<VePassOp::LocalReduce>(&op)) {
    TRY(run.local_reduce(*l));
  }
  return std::optional<VePassState>();
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass
