// Layout kinds: reshapes, transposes, permutations, lowering, repartitioning, broadcasts,
// depth/space: codecs, summary forms, tensor lists and the kind table of the family.

#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"

namespace npu_ir::codec {

// Each Layout in this namespace lists a record's fields as pairs of an encoded name and a member
// pointer. The tuple order must match the declaration order in tensor_layout.h, since that is also
// the order on the wire; moving an entry still compiles but changes the encoding. Renaming a
// member breaks the build here, while the string keeps its old spelling until it is edited by
// hand.
template <>
struct Layout<op::Reshape> {
  static constexpr std::string_view name = "Reshape";
  // The tuple's element types are deduced from the field calls, so members of different types can
  // share one list without being spelled out.
  static constexpr auto fields =
      std::tuple{field("input", &op::Reshape::input), field("output", &op::Reshape::output)};
};

template <>
struct Layout<op::Transpose> {
  static constexpr std::string_view name = "Transpose";
  static constexpr auto fields =
      std::tuple{field("input", &op::Transpose::input), field("output", &op::Transpose::output)};
};

// All six members are encoded, including broadcast_type and broadcast_axes, which the summary form
// further down does not print.
template <>
struct Layout<op::LowLevelTranspose> {
  static constexpr std::string_view name = "LowLevelTranspose";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTranspose::input),
                 field("output", &op::LowLevelTranspose::output),
                 field("broadcast_type", &op::LowLevelTranspose::broadcast_type),
                 field("input_slice", &op::LowLevelTranspose::input_slice),
                 field("output_slice", &op::LowLevelTranspose::output_slice),
                 field("broadcast_axes", &op::LowLevelTranspose::broadcast_axes)};
};

// Unlower lists the same three names in the same order, but through its own specialization, so a
// change made here does not reach it.
template <>
struct Layout<op::Lower> {
  static constexpr std::string_view name = "Lower";
  static constexpr auto fields =
      std::tuple{field("input", &op::Lower::input), field("output", &op::Lower::output),
                 field("operations", &op::Lower::operations)};
};

template <>
struct Layout<op::Unlower> {
  static constexpr std::string_view name = "Unlower";
  static constexpr auto fields =
      std::tuple{field("input", &op::Unlower::input), field("output", &op::Unlower::output),
                 field("operations", &op::Unlower::operations)};
};

template <>
struct Layout<op::LowerFilter> {
  static constexpr std::string_view name = "LowerFilter";
  static constexpr auto fields = std::tuple{field("input", &op::LowerFilter::input),
                                            field("output", &op::LowerFilter::output)};
};

template <>
struct Layout<op::LowerBias> {
  static constexpr std::string_view name = "LowerBias";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowerBias::input), field("output", &op::LowerBias::output)};
};

// The scratchpads come last here, after output, while the tensor list below groups them with
// input. The two orders serve different uses and need not agree.
template <>
struct Layout<op::Repartition> {
  static constexpr std::string_view name = "Repartition";
  static constexpr auto fields =
      std::tuple{field("input", &op::Repartition::input), field("output", &op::Repartition::output),
                 field("scratchpad1", &op::Repartition::scratchpad1),
                 field("scratchpad2", &op::Repartition::scratchpad2)};
};

template <>
struct Layout<op::TensorDmaRepartition> {
  static constexpr std::string_view name = "TensorDmaRepartition";
  static constexpr auto fields = std::tuple{field("input", &op::TensorDmaRepartition::input),
                                            field("output", &op::TensorDmaRepartition::output)};
};

template <>
struct Layout<op::Broadcast> {
  static constexpr std::string_view name = "Broadcast";
  static constexpr auto fields =
      std::tuple{field("input", &op::Broadcast::input), field("output", &op::Broadcast::output)};
};

// The two original shapes belong to the encoded record and to its summary, but they are not
// tensors and so do not appear in the tensor lists.
template <>
struct Layout<op::LowLevelBroadcast> {
  static constexpr std::string_view name = "LowLevelBroadcast";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelBroadcast::input),
                 field("output", &op::LowLevelBroadcast::output),
                 field("original_input_shape", &op::LowLevelBroadcast::original_input_shape),
                 field("original_output_shape", &op::LowLevelBroadcast::original_output_shape)};
};

// A tuple that lacks a member is still valid to the compiler, so a new member of the record has to
// be added here by hand, as mode is.
template <>
struct Layout<op::DepthToSpace> {
  static constexpr std::string_view name = "DepthToSpace";
  static constexpr auto fields = std::tuple{field("input", &op::DepthToSpace::input),
                                            field("output", &op::DepthToSpace::output),
                                            field("mode", &op::DepthToSpace::mode)};
};

template <>
struct Layout<op::LowLevelExpand> {
  static constexpr std::string_view name = "LowLevelExpand";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelExpand::input),
                                            field("output", &op::LowLevelExpand::output)};
};

template <>
struct Layout<op::LowLevelReshape> {
  static constexpr std::string_view name = "LowLevelReshape";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelReshape::input),
                                            field("output", &op::LowLevelReshape::output)};
};

// perm sits between input and output, whereas the other layouts here place output directly after
// input. This mirrors the struct, and rearranging it to the common pattern would change the wire
// order.
template <>
struct Layout<op::Permute> {
  static constexpr std::string_view name = "Permute";
  static constexpr auto fields =
      std::tuple{field("input", &op::Permute::input), field("perm", &op::Permute::perm),
                 field("output", &op::Permute::output)};
};

template <>
struct Layout<op::Reheight> {
  static constexpr std::string_view name = "Reheight";
  static constexpr auto fields =
      std::tuple{field("input", &op::Reheight::input), field("output", &op::Reheight::output)};
};

template <>
struct Layout<op::SpaceToDepth> {
  static constexpr std::string_view name = "SpaceToDepth";
  static constexpr auto fields = std::tuple{field("input", &op::SpaceToDepth::input),
                                            field("output", &op::SpaceToDepth::output),
                                            field("mode", &op::SpaceToDepth::mode)};
};

// shape and permutation are both vectors of std::uint64_t, so exchanging their two member pointers
// would compile and store each value under the other's name.
template <>
struct Layout<op::PermuteChannel> {
  static constexpr std::string_view name = "PermuteChannel";
  static constexpr auto fields = std::tuple{field("input", &op::PermuteChannel::input),
                                            field("output", &op::PermuteChannel::output),
                                            field("shape", &op::PermuteChannel::shape),
                                            field("permutation", &op::PermuteChannel::permutation)};
};

template <>
struct Layout<op::Unpack> {
  static constexpr std::string_view name = "Unpack";
  static constexpr auto fields =
      std::tuple{field("input", &op::Unpack::input), field("output", &op::Unpack::output)};
};

template <>
struct Layout<op::LowLevelLower> {
  static constexpr std::string_view name = "LowLevelLower";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelLower::input),
                                            field("output", &op::LowLevelLower::output)};
};

template <>
struct Layout<op::LowLevelUnlower> {
  static constexpr std::string_view name = "LowLevelUnlower";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelUnlower::input),
                                            field("output", &op::LowLevelUnlower::output)};
};

template <>
struct Layout<op::AlignedRepartition> {
  static constexpr std::string_view name = "AlignedRepartition";
  static constexpr auto fields = std::tuple{field("input", &op::AlignedRepartition::input),
                                            field("output", &op::AlignedRepartition::output)};
};

// The names match those of LowLevelTranspose without broadcast_type, but the slices and axes here
// hold AxisTag instead of Axis, so the two layouts cannot share their member pointers.
template <>
struct Layout<op::LowLevelTranspose2> {
  static constexpr std::string_view name = "LowLevelTranspose2";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTranspose2::input),
                 field("output", &op::LowLevelTranspose2::output),
                 field("input_slice", &op::LowLevelTranspose2::input_slice),
                 field("output_slice", &op::LowLevelTranspose2::output_slice),
                 field("broadcast_axes", &op::LowLevelTranspose2::broadcast_axes)};
};

}  // namespace npu_ir::codec

// The macro is used at global scope with fully qualified names, after the Layout specializations,
// which must be seen before anything instantiates Layout for their types. Each line pairs with an
// NPU_CODEC_DECLARE in tensor_layout.h. A new kind in this family needs the struct with its kKind,
// that declaration, a Layout, a line here and an entry in kTensorLayoutKinds.
NPU_CODEC_DEFINE(npu_ir::op::Reshape)

NPU_CODEC_DEFINE(npu_ir::op::Transpose)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTranspose)

NPU_CODEC_DEFINE(npu_ir::op::Lower)

NPU_CODEC_DEFINE(npu_ir::op::Unlower)

NPU_CODEC_DEFINE(npu_ir::op::LowerFilter)

NPU_CODEC_DEFINE(npu_ir::op::LowerBias)

NPU_CODEC_DEFINE(npu_ir::op::Repartition)

NPU_CODEC_DEFINE(npu_ir::op::TensorDmaRepartition)

NPU_CODEC_DEFINE(npu_ir::op::Broadcast)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelBroadcast)

NPU_CODEC_DEFINE(npu_ir::op::DepthToSpace)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelExpand)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelReshape)

NPU_CODEC_DEFINE(npu_ir::op::Permute)

NPU_CODEC_DEFINE(npu_ir::op::Reheight)

NPU_CODEC_DEFINE(npu_ir::op::SpaceToDepth)

NPU_CODEC_DEFINE(npu_ir::op::PermuteChannel)

NPU_CODEC_DEFINE(npu_ir::op::Unpack)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelLower)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelUnlower)

NPU_CODEC_DEFINE(npu_ir::op::AlignedRepartition)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTranspose2)

namespace npu_ir::op {
namespace {

using namespace print;

// Entries follow ascending kKind, from 6 for Reshape to 131 for LowLevelTranspose2, but with gaps,
// so an index is not a kind number: index 2 holds LowLevelTranspose, kind 20. The array is
// constexpr, so every define_kind call has to be a constant expression, and the table is ready
// before any dynamic initializer runs. The first lambda of an entry reports its tensors; the
// second, where there is one, appends its summary text.
constexpr KindOps kTensorLayoutKinds[] = {

    detail::define_kind<Reshape>([](const Reshape& k, TensorLists& t) {
      // What goes to in is what the graph builder and the readiness check wait for, so a tensor
      // the kind has to wait for must be listed here and not only in the Layout.
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Transpose>([](const Transpose& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelTranspose>(
        [](const LowLevelTranspose& k, TensorLists& t) {
          t.in(k.input);
          // Only the BroadcastCustom alternative adds a tensor. With it the kind reports two
          // inputs, input and then snoop_bitmap; with any other alternative get_if yields null and
          // input stays the only one. Without this branch, code that waits for inputs would not
          // learn of the bitmap.
          if (const auto* custom = std::get_if<BroadcastCustom>(&k.broadcast_type)) {
            t.in(custom->snoop_bitmap);
          }
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelTranspose& k) {
          // Appends to out instead of assigning, so text the caller has already put there is kept.
          // The format ends without a newline, and broadcast_type and broadcast_axes are left out.
          out += fmt::format("{}\ninput_slice: {}\noutput_slice: {}", name, list(k.input_slice),
                             list(k.output_slice));
        }),

    detail::define_kind<Lower>(
        [](const Lower& k, TensorLists& t) {
          // Only the two tensors are reported; operations reaches the encoding and the summary but
          // not the tensor lists.
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Lower& k) {
          // operations follows on the next line without a label, unlike the fields in the other
          // summaries written in this table.
          out += fmt::format("{}\n{}", name, display(k.operations));
        }),

    detail::define_kind<Unlower>(
        [](const Unlower& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Unlower& k) {
          // The form is the same as for Lower, so the name on the first line is what tells the two
          // summaries apart.
          out += fmt::format("{}\n{}", name, display(k.operations));
        }),

    detail::define_kind<LowerFilter>([](const LowerFilter& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowerBias>([](const LowerBias& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Repartition>([](const Repartition& k, TensorLists& t) {
      // Both scratchpads count as inputs, so this kind waits for three tensors: with input A and
      // scratchpads B and C, in receives A, B, C and out receives the output alone. Listing them
      // under out would make the kind look like the producer of its scratch tensors.
      t.in(k.input, k.scratchpad1, k.scratchpad2);
      t.out(k.output);
    }),

    detail::define_kind<TensorDmaRepartition>([](const TensorDmaRepartition& k, TensorLists& t) {
      // Unlike Repartition, this record has no scratchpads, so input is the only tensor to wait
      // for.
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Broadcast>([](const Broadcast& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelBroadcast>(
        [](const LowLevelBroadcast& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelBroadcast& k) {
          // Both shapes come from the record itself, so the summary needs no lookup of the tensors
          // behind input and output.
          out += fmt::format("{}\noriginal_input_shape: {}\noriginal_output_shape: {}", name,
                             display(k.original_input_shape), display(k.original_output_shape));
        }),

    detail::define_kind<DepthToSpace>(
        [](const DepthToSpace& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const DepthToSpace& k) {
          // SpaceToDepth formats its mode through the same helper, so both kinds spell a given
          // mode alike.
          out += fmt::format("{}\nmode: {}", name, depth_space(k.mode));
        }),

    detail::define_kind<LowLevelExpand>([](const LowLevelExpand& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelReshape>([](const LowLevelReshape& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Permute>(
        [](const Permute& k, TensorLists& t) {
          // Inputs and outputs go to separate calls, so the place of perm between the two tensors
          // in the record has no effect here.
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Permute& k) {
          out += fmt::format("{}\nperm: {}", name, list(k.perm));
        }),

    detail::define_kind<Reheight>([](const Reheight& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<SpaceToDepth>(
        [](const SpaceToDepth& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const SpaceToDepth& k) {
          out += fmt::format("{}\nmode: {}", name, depth_space(k.mode));
        }),

    detail::define_kind<PermuteChannel>(
        [](const PermuteChannel& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const PermuteChannel& k) {
          // Both lists share one line that begins with a space, whereas the other labelled
          // summaries written here start each label at the beginning of its own line. The space is
          // part of the text, so code that compares summaries will see it.
          out += fmt::format("{}\n shape: {}, permutation: {}", name, list(k.shape),
                             list(k.permutation));
        }),

    detail::define_kind<Unpack>([](const Unpack& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelLower>([](const LowLevelLower& k, TensorLists& t) {
      // This record has no operations member as Lower does, so the entry passes only the tensor
      // lambda.
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelUnlower>([](const LowLevelUnlower& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<AlignedRepartition>([](const AlignedRepartition& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelTranspose2>(
        [](const LowLevelTranspose2& k, TensorLists& t) {
          // There is no counterpart to the snoop_bitmap input of LowLevelTranspose, because this
          // record has no broadcast_type.
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelTranspose2& k) {
          // The helper receives the whole record and decides the text, so an edit to the format
          // string of LowLevelTranspose above does not carry over to this kind.
          transpose(out, name, k);
        }),

};

}  // namespace

std::span<const KindOps> tensor_layout_kinds() {
  // Returns a view of the static table, so callers may keep the span but cannot change the entries
  // through it.
  return kTensorLayoutKinds;
}

}  // namespace npu_ir::op
