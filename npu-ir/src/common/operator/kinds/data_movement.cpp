// Data-movement kinds: slices, pads, concatenations, gathers, scatters, resizes, copies and DMA
// transfers: codecs, summary forms, tensor lists and the kind table of the family.

#include "npu-ir/src/common/operator/kinds/data_movement.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"

namespace npu_ir::codec {

template <>
struct Layout<op::Concatenation> {
  static constexpr std::string_view name = "Concatenation";
  static constexpr auto fields = std::tuple{field("inputs", &op::Concatenation::inputs),
                                            field("output", &op::Concatenation::output),
                                            field("axis", &op::Concatenation::axis)};
};

template <>
struct Layout<op::Slice> {
  static constexpr std::string_view name = "Slice";
  static constexpr auto fields =
      std::tuple{field("input", &op::Slice::input), field("output", &op::Slice::output),
                 field("offset", &op::Slice::offset), field("steps", &op::Slice::steps)};
};

template <>
struct Layout<op::Pad> {
  static constexpr std::string_view name = "Pad";
  static constexpr auto fields =
      std::tuple{field("input", &op::Pad::input), field("output", &op::Pad::output),
                 field("pad", &op::Pad::pad), field("value", &op::Pad::value)};
};

template <>
struct Layout<op::LowLevelIntraPad> {
  static constexpr std::string_view name = "LowLevelIntraPad";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelIntraPad::input),
                                            field("output", &op::LowLevelIntraPad::output),
                                            field("output_pad", &op::LowLevelIntraPad::output_pad)};
};

template <>
struct Layout<op::LowLevelPad> {
  static constexpr std::string_view name = "LowLevelPad";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelPad::input), field("output", &op::LowLevelPad::output),
                 field("padding_top", &op::LowLevelPad::padding_top),
                 field("padding_bottom", &op::LowLevelPad::padding_bottom)};
};

template <>
struct Layout<op::LowLevelMask> {
  static constexpr std::string_view name = "LowLevelMask";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelMask::input), field("output", &op::LowLevelMask::output),
      field("offset", &op::LowLevelMask::offset), field("size", &op::LowLevelMask::size)};
};

template <>
struct Layout<op::LowLevelSlice> {
  static constexpr std::string_view name = "LowLevelSlice";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelSlice::input), field("output", &op::LowLevelSlice::output),
      field("offset", &op::LowLevelSlice::offset), field("axis", &op::LowLevelSlice::axis)};
};

template <>
struct Layout<op::Alias> {
  static constexpr std::string_view name = "Alias";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Alias::inputs), field("output", &op::Alias::output),
                 field("offset", &op::Alias::offset), field("heights", &op::Alias::heights)};
};

template <>
struct Layout<op::LowLevelConcatenation> {
  static constexpr std::string_view name = "LowLevelConcatenation";
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelConcatenation::inputs),
                                            field("output", &op::LowLevelConcatenation::output),
                                            field("axis", &op::LowLevelConcatenation::axis)};
};

template <>
struct Layout<op::Move> {
  static constexpr std::string_view name = "Move";
  static constexpr auto fields =
      std::tuple{field("input", &op::Move::input), field("output", &op::Move::output)};
};

template <>
struct Layout<op::Bridge> {
  static constexpr std::string_view name = "Bridge";
  static constexpr auto fields =
      std::tuple{field("input", &op::Bridge::input), field("output", &op::Bridge::output)};
};

template <>
struct Layout<op::Noop> {
  static constexpr std::string_view name = "Noop";
  static constexpr auto fields =
      std::tuple{field("input", &op::Noop::input), field("output", &op::Noop::output)};
};

template <>
struct Layout<op::ParallelogramCopy> {
  static constexpr std::string_view name = "ParallelogramCopy";
  static constexpr auto fields =
      std::tuple{field("input", &op::ParallelogramCopy::input),
                 field("output", &op::ParallelogramCopy::output),
                 field("valid_slice_height", &op::ParallelogramCopy::valid_slice_height)};
};

template <>
struct Layout<op::ParallelogramSlice> {
  static constexpr std::string_view name = "ParallelogramSlice";
  static constexpr auto fields =
      std::tuple{field("input", &op::ParallelogramSlice::input),
                 field("scratchpad", &op::ParallelogramSlice::scratchpad),
                 field("output", &op::ParallelogramSlice::output),
                 field("is_upward", &op::ParallelogramSlice::is_upward)};
};

template <>
struct Layout<op::Gather> {
  static constexpr std::string_view name = "Gather";
  static constexpr auto fields =
      std::tuple{field("input", &op::Gather::input), field("indices", &op::Gather::indices),
                 field("output", &op::Gather::output), field("axis", &op::Gather::axis)};
};

template <>
struct Layout<op::ScatterElements> {
  static constexpr std::string_view name = "ScatterElements";
  static constexpr auto fields =
      std::tuple{field("input", &op::ScatterElements::input),
                 field("indices", &op::ScatterElements::indices),
                 field("updates", &op::ScatterElements::updates),
                 field("output", &op::ScatterElements::output),
                 field("axis", &op::ScatterElements::axis),
                 field("reduction_type", &op::ScatterElements::reduction_type)};
};

template <>
struct Layout<op::Resize> {
  static constexpr std::string_view name = "Resize";
  static constexpr auto fields = std::tuple{
      field("input", &op::Resize::input),
      field("roi", &op::Resize::roi),
      field("scales", &op::Resize::scales),
      field("output", &op::Resize::output),
      field("coordinate_transformation_mode", &op::Resize::coordinate_transformation_mode),
      field("cubic_coeff_a", &op::Resize::cubic_coeff_a),
      field("exclude_outside", &op::Resize::exclude_outside),
      field("extrapolation_value", &op::Resize::extrapolation_value),
      field("mode", &op::Resize::mode),
      field("nearest_mode", &op::Resize::nearest_mode)};
};

template <>
struct Layout<op::LowLevelTrim> {
  static constexpr std::string_view name = "LowLevelTrim";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelTrim::input), field("output", &op::LowLevelTrim::output),
      field("axis", &op::LowLevelTrim::axis), field("valid_size", &op::LowLevelTrim::valid_size),
      field("mask_value", &op::LowLevelTrim::mask_value)};
};

template <>
struct Layout<op::TensorDmaGather> {
  static constexpr std::string_view name = "TensorDmaGather";
  static constexpr auto fields = std::tuple{field("input", &op::TensorDmaGather::input),
                                            field("indices", &op::TensorDmaGather::indices),
                                            field("output", &op::TensorDmaGather::output)};
};

template <>
struct Layout<op::TensorDmaIdentityUsingSramAndScratchPad> {
  static constexpr std::string_view name = "TensorDmaIdentityUsingSramAndScratchPad";
  static constexpr auto fields =
      std::tuple{field("input", &op::TensorDmaIdentityUsingSramAndScratchPad::input),
                 field("output", &op::TensorDmaIdentityUsingSramAndScratchPad::output)};
};

template <>
struct Layout<op::Coalesce> {
  static constexpr std::string_view name = "Coalesce";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Coalesce::inputs), field("output", &op::Coalesce::output),
                 field("offset", &op::Coalesce::offset), field("axis", &op::Coalesce::axis)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::Concatenation)

NPU_CODEC_DEFINE(npu_ir::op::Slice)

NPU_CODEC_DEFINE(npu_ir::op::Pad)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelIntraPad)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelPad)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelMask)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelSlice)

NPU_CODEC_DEFINE(npu_ir::op::Alias)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelConcatenation)

NPU_CODEC_DEFINE(npu_ir::op::Move)

NPU_CODEC_DEFINE(npu_ir::op::Bridge)

NPU_CODEC_DEFINE(npu_ir::op::Noop)

NPU_CODEC_DEFINE(npu_ir::op::ParallelogramCopy)

NPU_CODEC_DEFINE(npu_ir::op::ParallelogramSlice)

NPU_CODEC_DEFINE(npu_ir::op::Gather)

NPU_CODEC_DEFINE(npu_ir::op::ScatterElements)

NPU_CODEC_DEFINE(npu_ir::op::Resize)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTrim)

NPU_CODEC_DEFINE(npu_ir::op::TensorDmaGather)

NPU_CODEC_DEFINE(npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad)

NPU_CODEC_DEFINE(npu_ir::op::Coalesce)

namespace npu_ir::op {
namespace {

using namespace print;

constexpr KindOps kDataMovementKinds[] = {

    detail::define_kind<Concatenation>(
        [](const Concatenation& k, TensorLists& t) {
          t.in(k.inputs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Concatenation& k) {
          out += fmt::format("{}\naxis: {}", name, display(k.axis));
        }),

    detail::define_kind<Slice>(
        [](const Slice& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Slice& k) {
          out += fmt::format("{}\noffset: {}\nsteps: {}", name, list(k.offset), list(k.steps));
        }),

    detail::define_kind<Pad>(
        [](const Pad& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Pad& k) {
          out += fmt::format("{}\npad: {}\nvalue: {}", name, pad_list(k.pad),
                             npu_utils::debug(k.value));
        }),

    detail::define_kind<LowLevelIntraPad>(
        [](const LowLevelIntraPad& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelIntraPad& k) {
          // The list is labelled "output_slice" although the field is output_pad.
          out += fmt::format("{}\noutput_slice: {}", name, list(k.output_pad));
        }),

    detail::define_kind<LowLevelPad>(
        [](const LowLevelPad& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelPad& k) {
          out += fmt::format("{}\npadding: ({}, {})", name, k.padding_top, k.padding_bottom);
        }),

    detail::define_kind<LowLevelMask>(
        [](const LowLevelMask& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelMask& k) {
          out += fmt::format("{}\noffset: {}\nsize: {}", name, k.offset, k.size);
        }),

    detail::define_kind<LowLevelSlice>(
        [](const LowLevelSlice& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelSlice& k) {
          out += fmt::format("{}:\naxis: {}, offset: {}", name, display(k.axis), k.offset);
        }),

    detail::define_kind<Alias>(
        [](const Alias& k, TensorLists& t) {
          t.in(k.inputs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Alias& k) {
          out += fmt::format("{}\noffset: {}\nheights: {}", name, k.offset, list(k.heights));
        }),

    detail::define_kind<LowLevelConcatenation>(
        [](const LowLevelConcatenation& k, TensorLists& t) {
          t.in(k.inputs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelConcatenation& k) {
          out += fmt::format("{}\naxis: {}\n", name, display(k.axis));
        }),

    detail::define_kind<Move>(
        [](const Move& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view, const Move&) { out += "Move\n"; }),

    detail::define_kind<Bridge>([](const Bridge& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Noop>([](const Noop& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<ParallelogramCopy>(
        [](const ParallelogramCopy& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ParallelogramCopy& k) {
          out += fmt::format("{}\nvalid_slice_height: {}", name, k.valid_slice_height);
        }),

    detail::define_kind<ParallelogramSlice>(
        [](const ParallelogramSlice& k, TensorLists& t) {
          t.in(k.input, k.scratchpad);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ParallelogramSlice& k) {
          out += fmt::format("{}\nis_upward: {}", name, boolean(k.is_upward));
        }),

    detail::define_kind<Gather>(
        [](const Gather& k, TensorLists& t) {
          t.in(k.input, k.indices);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Gather& k) {
          out += fmt::format("{}\naxis: {}", name, k.axis);
        }),

    detail::define_kind<ScatterElements>(
        [](const ScatterElements& k, TensorLists& t) {
          t.in(k.input, k.indices, k.updates);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ScatterElements& k) {
          out += fmt::format("{}\naxis: {}\nreduction_type: {}", name, k.axis,
                             debug(k.reduction_type));
        }),

    detail::define_kind<Resize>(
        [](const Resize& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Resize& k) {
          out += fmt::format(
              "{}\ncoordinate_transformation_mode: {}\ncubic_coeff_a : {}\nexclude_outside: {}\n"
              "extrapolation_value: {}\nmode: {}\nnearest_mode: {}",
              name, debug(k.coordinate_transformation_mode),
              npu_utils::display_f32(k.cubic_coeff_a), boolean(k.exclude_outside),
              npu_utils::display_f32(k.extrapolation_value), debug(k.mode), debug(k.nearest_mode));
        }),

    detail::define_kind<LowLevelTrim>(
        [](const LowLevelTrim& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelTrim& k) {
          out += fmt::format("{}\naxis: {}\nvalid_size: {}\nmask_value: {}", name, display(k.axis),
                             k.valid_size, npu_utils::display_f32(k.mask_value));
        }),

    detail::define_kind<TensorDmaGather>([](const TensorDmaGather& k, TensorLists& t) {
      t.in(k.input, k.indices);
      t.out(k.output);
    }),

    detail::define_kind<TensorDmaIdentityUsingSramAndScratchPad>(
        [](const TensorDmaIdentityUsingSramAndScratchPad& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view, const TensorDmaIdentityUsingSramAndScratchPad&) {
          out += "TensorDmaIdentity";
        }),

    detail::define_kind<Coalesce>(
        [](const Coalesce& k, TensorLists& t) {
          t.in(k.inputs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Coalesce& k) {
          out += fmt::format("{}\noffset: {}\naxis: {}", name, list(k.offset), display(k.axis));
        }),

};

}  // namespace

std::span<const KindOps> data_movement_kinds() {
  return kDataMovementKinds;
}

}  // namespace npu_ir::op
