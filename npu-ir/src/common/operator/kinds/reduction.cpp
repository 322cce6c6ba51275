// Reduction, softmax and normalisation kinds: codecs, summary forms, tensor lists and the
// kind table of the family.

#include "npu-ir/src/common/operator/kinds/reduction.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"

namespace npu_ir::codec {

// Supplies the layouts, codec definitions and kind table for twenty-one reduction, softmax and
// normalisation operators. A Layout fixes the named fields of one record, the NPU_CODEC_DEFINE
// lines follow once all layouts are known, and the table adds callbacks that split the tensors
// into inputs and outputs and print the other parameters. Most records mix tensor indices with
// axes, scalars or shapes, so a field usually shows up both here and in exactly one of the two
// callbacks. Callers get the constant table through reduction_kinds().
template <>
struct Layout<op::Softmax> {
  static constexpr std::string_view name = "Softmax";
  static constexpr auto fields =
      std::tuple{field("input", &op::Softmax::input), field("output", &op::Softmax::output),
                 field("beta", &op::Softmax::beta), field("axis", &op::Softmax::axis)};
};

// axes and clipping are parameters, not tensors, so both go to the summary text and neither to the
// tensor lists.
template <>
struct Layout<op::Mean> {
  static constexpr std::string_view name = "Mean";
  static constexpr auto fields =
      std::tuple{field("input", &op::Mean::input), field("output", &op::Mean::output),
                 field("axes", &op::Mean::axes), field("clipping", &op::Mean::clipping)};
};

// table sits between input and output, so output is the third field here and not the second as in
// Softmax.
template <>
struct Layout<op::QuantizedSoftmax> {
  static constexpr std::string_view name = "QuantizedSoftmax";
  static constexpr auto fields = std::tuple{field("input", &op::QuantizedSoftmax::input),
                                            field("table", &op::QuantizedSoftmax::table),
                                            field("output", &op::QuantizedSoftmax::output)};
};

// output is not the last field: original_input_shape follows it, after six input-side members.
// num_dummy reads like a count, but the kind table registers it as an input tensor along with the
// rest.
template <>
struct Layout<op::LowLevelSoftmax> {
  static constexpr std::string_view name = "LowLevelSoftmax";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelSoftmax::input),
                 field("table", &op::LowLevelSoftmax::table),
                 field("lookup_values", &op::LowLevelSoftmax::lookup_values),
                 field("max_bitmap", &op::LowLevelSoftmax::max_bitmap),
                 field("scratchpad", &op::LowLevelSoftmax::scratchpad),
                 field("num_dummy", &op::LowLevelSoftmax::num_dummy),
                 field("output", &op::LowLevelSoftmax::output),
                 field("original_input_shape", &op::LowLevelSoftmax::original_input_shape)};
};

template <>
struct Layout<op::ReduceL1> {
  static constexpr std::string_view name = "ReduceL1";
  static constexpr auto fields =
      std::tuple{field("input", &op::ReduceL1::input), field("output", &op::ReduceL1::output),
                 field("axes", &op::ReduceL1::axes)};
};

template <>
struct Layout<op::ReduceL2> {
  static constexpr std::string_view name = "ReduceL2";
  static constexpr auto fields =
      std::tuple{field("input", &op::ReduceL2::input), field("output", &op::ReduceL2::output),
                 field("axes", &op::ReduceL2::axes)};
};

// Holds a single axis, whereas the ReduceL1 record holds a list named axes. The two names are easy
// to confuse, and the printed label differs in the same way.
template <>
struct Layout<op::L1Normalization> {
  static constexpr std::string_view name = "L1Normalization";
  static constexpr auto fields = std::tuple{field("input", &op::L1Normalization::input),
                                            field("output", &op::L1Normalization::output),
                                            field("axis", &op::L1Normalization::axis)};
};

template <>
struct Layout<op::L2Normalization> {
  static constexpr std::string_view name = "L2Normalization";
  static constexpr auto fields = std::tuple{field("input", &op::L2Normalization::input),
                                            field("output", &op::L2Normalization::output),
                                            field("axis", &op::L2Normalization::axis)};
};

// Follows the low-level softmax pattern: working tensors between input and output, the original
// shape at the end. No axis is stored, unlike in L2Normalization.
template <>
struct Layout<op::LowLevelL2Normalization> {
  static constexpr std::string_view name = "LowLevelL2Normalization";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelL2Normalization::input),
                 field("squares", &op::LowLevelL2Normalization::squares),
                 field("scratchpad", &op::LowLevelL2Normalization::scratchpad),
                 field("num_dummy", &op::LowLevelL2Normalization::num_dummy),
                 field("output", &op::LowLevelL2Normalization::output),
                 field("original_input_shape", &op::LowLevelL2Normalization::original_input_shape)};
};

// select_last_index is a flag in the record, so it travels with the operator and is also printed.
template <>
struct Layout<op::ArgMax> {
  static constexpr std::string_view name = "ArgMax";
  static constexpr auto fields = std::tuple{
      field("input", &op::ArgMax::input), field("output", &op::ArgMax::output),
      field("axis", &op::ArgMax::axis), field("select_last_index", &op::ArgMax::select_last_index)};
};

// Takes one member called inputs and no axes. ReduceSum is the kind with a single input and a list
// of axes, so the two layouts cannot stand in for each other.
template <>
struct Layout<op::Sum> {
  static constexpr std::string_view name = "Sum";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Sum::inputs), field("output", &op::Sum::output)};
};

template <>
struct Layout<op::ReduceSum> {
  static constexpr std::string_view name = "ReduceSum";
  static constexpr auto fields =
      std::tuple{field("input", &op::ReduceSum::input), field("output", &op::ReduceSum::output),
                 field("axes", &op::ReduceSum::axes)};
};

// Resembles ArgMax with original_shape placed before axis. Copying the ArgMax field order would
// drop the shape and shift whatever follows it.
template <>
struct Layout<op::TopOne> {
  static constexpr std::string_view name = "TopOne";
  static constexpr auto fields = std::tuple{
      field("input", &op::TopOne::input), field("output", &op::TopOne::output),
      field("original_shape", &op::TopOne::original_shape), field("axis", &op::TopOne::axis),
      field("select_last_index", &op::TopOne::select_last_index)};
};

// scale and bias are tensors, while axis and epsilon after the output are plain parameters. This
// split is the one the table entry repeats.
template <>
struct Layout<op::LayerNormalization> {
  static constexpr std::string_view name = "LayerNormalization";
  static constexpr auto fields = std::tuple{field("input", &op::LayerNormalization::input),
                                            field("scale", &op::LayerNormalization::scale),
                                            field("bias", &op::LayerNormalization::bias),
                                            field("output", &op::LayerNormalization::output),
                                            field("axis", &op::LayerNormalization::axis),
                                            field("epsilon", &op::LayerNormalization::epsilon)};
};

// Matches LayerNormalization except that there is no axis, so epsilon directly follows the output.
template <>
struct Layout<op::InstanceNormalization> {
  static constexpr std::string_view name = "InstanceNormalization";
  static constexpr auto fields = std::tuple{field("input", &op::InstanceNormalization::input),
                                            field("scale", &op::InstanceNormalization::scale),
                                            field("bias", &op::InstanceNormalization::bias),
                                            field("output", &op::InstanceNormalization::output),
                                            field("epsilon", &op::InstanceNormalization::epsilon)};
};

template <>
struct Layout<op::GetSumOfExps> {
  static constexpr std::string_view name = "GetSumOfExps";
  static constexpr auto fields = std::tuple{
      field("input", &op::GetSumOfExps::input), field("input_max", &op::GetSumOfExps::input_max),
      field("output", &op::GetSumOfExps::output), field("beta", &op::GetSumOfExps::beta),
      field("target_axis_indices", &op::GetSumOfExps::target_axis_indices)};
};

// Extends the GetSumOfExps layout by one tensor, sum_of_exps, inserted before the output. beta and
// target_axis_indices keep their names, which the shared printing helper relies on.
template <>
struct Layout<op::NormalizeExps> {
  static constexpr std::string_view name = "NormalizeExps";
  static constexpr auto fields =
      std::tuple{field("input", &op::NormalizeExps::input),
                 field("input_max", &op::NormalizeExps::input_max),
                 field("sum_of_exps", &op::NormalizeExps::sum_of_exps),
                 field("output", &op::NormalizeExps::output),
                 field("beta", &op::NormalizeExps::beta),
                 field("target_axis_indices", &op::NormalizeExps::target_axis_indices)};
};

template <>
struct Layout<op::LowLevelMax> {
  static constexpr std::string_view name = "LowLevelMax";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelMax::input), field("output", &op::LowLevelMax::output),
                 field("target_axis_indices", &op::LowLevelMax::target_axis_indices)};
};

// Has the longest run of inputs among the normalisation kinds: mean and var come after scale and
// bias. Swapping neighbours of equal type would compile and mix up their roles.
template <>
struct Layout<op::BatchNormalization> {
  static constexpr std::string_view name = "BatchNormalization";
  static constexpr auto fields = std::tuple{field("input", &op::BatchNormalization::input),
                                            field("scale", &op::BatchNormalization::scale),
                                            field("bias", &op::BatchNormalization::bias),
                                            field("mean", &op::BatchNormalization::mean),
                                            field("var", &op::BatchNormalization::var),
                                            field("output", &op::BatchNormalization::output),
                                            field("epsilon", &op::BatchNormalization::epsilon)};
};

// The axis is kept as original_reduce_start_axis, next to the shape it refers to, and epsilon
// closes the list.
template <>
struct Layout<op::LowLevelLayerNormalization> {
  static constexpr std::string_view name = "LowLevelLayerNormalization";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelLayerNormalization::input),
                 field("scale", &op::LowLevelLayerNormalization::scale),
                 field("bias", &op::LowLevelLayerNormalization::bias),
                 field("output", &op::LowLevelLayerNormalization::output),
                 field("original_shape", &op::LowLevelLayerNormalization::original_shape),
                 field("original_reduce_start_axis",
                       &op::LowLevelLayerNormalization::original_reduce_start_axis),
                 field("epsilon", &op::LowLevelLayerNormalization::epsilon)};
};

// beta comes last here, after the shape and axis, whereas Softmax has beta before its axis. The
// two orders must not be aligned casually, since field order is the wire order.
template <>
struct Layout<op::LowLevelSoftmax2> {
  static constexpr std::string_view name = "LowLevelSoftmax2";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelSoftmax2::input), field("output", &op::LowLevelSoftmax2::output),
      field("original_shape", &op::LowLevelSoftmax2::original_shape),
      field("original_reduce_axis", &op::LowLevelSoftmax2::original_reduce_axis),
      field("beta", &op::LowLevelSoftmax2::beta)};
};

}  // namespace npu_ir::codec

// Kept below the namespace that holds the layouts: a specialisation declared after its first
// instantiating use makes the program ill-formed. One line is needed per record.
NPU_CODEC_DEFINE(npu_ir::op::Softmax)

NPU_CODEC_DEFINE(npu_ir::op::Mean)

NPU_CODEC_DEFINE(npu_ir::op::QuantizedSoftmax)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelSoftmax)

NPU_CODEC_DEFINE(npu_ir::op::ReduceL1)

NPU_CODEC_DEFINE(npu_ir::op::ReduceL2)

NPU_CODEC_DEFINE(npu_ir::op::L1Normalization)

NPU_CODEC_DEFINE(npu_ir::op::L2Normalization)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelL2Normalization)

NPU_CODEC_DEFINE(npu_ir::op::ArgMax)

NPU_CODEC_DEFINE(npu_ir::op::Sum)

NPU_CODEC_DEFINE(npu_ir::op::ReduceSum)

NPU_CODEC_DEFINE(npu_ir::op::TopOne)

NPU_CODEC_DEFINE(npu_ir::op::LayerNormalization)

NPU_CODEC_DEFINE(npu_ir::op::InstanceNormalization)

NPU_CODEC_DEFINE(npu_ir::op::GetSumOfExps)

NPU_CODEC_DEFINE(npu_ir::op::NormalizeExps)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelMax)

NPU_CODEC_DEFINE(npu_ir::op::BatchNormalization)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelLayerNormalization)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelSoftmax2)

namespace npu_ir::op {
namespace {

using namespace print;

// Entries follow the order of the layouts above. Most pass two callbacks; QuantizedSoftmax and Sum
// pass only the tensor one, having no other fields. The callbacks capture nothing, which suits a
// table built at compile time.
constexpr KindOps kReductionKinds[] = {

    detail::define_kind<Softmax>(
        [](const Softmax& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Softmax& k) {
          // The result has three lines: name, beta, axis. beta is turned into text by display_f32
          // first, so its look is decided by that helper and not by the default float formatting
          // of fmt.
          out +=
              fmt::format("{}\nbeta: {}\naxis: {}", name, npu_utils::display_f32(k.beta), k.axis);
        }),

    detail::define_kind<Mean>(
        [](const Mean& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Mean& k) {
          // A list and an optional-looking setting each need their own helper before fmt can place
          // them, while the labels repeat the field names.
          out += fmt::format("{}\naxes: {}\nclipping: {}", name, list(k.axes), display(k.clipping));
        }),

    detail::define_kind<QuantizedSoftmax>([](const QuantizedSoftmax& k, TensorLists& t) {
      // The lookup table counts as an input, so this kind has two inputs although only one is
      // called input.
      t.in(k.input, k.table);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelSoftmax>(
        [](const LowLevelSoftmax& k, TensorLists& t) {
          // Scratchpad and dummy tensors are registered as inputs too, not as outputs, which makes
          // six inputs and one output. Code that walks the input list will therefore meet them as
          // well.
          t.in(k.input, k.table, k.lookup_values, k.max_bitmap, k.scratchpad, k.num_dummy);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelSoftmax& k) {
          // Only the shape is printed, because every other field of the record is a tensor and
          // already appears in the lists.
          out += fmt::format("{}\noriginal_input_shape: {}", name, display(k.original_input_shape));
        }),

    detail::define_kind<ReduceL1>(
        [](const ReduceL1& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ReduceL1& k) {
          // ReduceL2 and ReduceSum use the same text form; there is no shared helper, so a new
          // label or separator has to be changed in all three entries.
          out += fmt::format("{}\naxes: {}", name, list(k.axes));
        }),

    detail::define_kind<ReduceL2>(
        [](const ReduceL2& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ReduceL2& k) {
          out += fmt::format("{}\naxes: {}", name, list(k.axes));
        }),

    detail::define_kind<L1Normalization>(
        [](const L1Normalization& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const L1Normalization& k) {
          // A single axis is passed to fmt directly and needs no list helper.
          out += fmt::format("{}\naxis: {}", name, k.axis);
        }),

    detail::define_kind<L2Normalization>(
        [](const L2Normalization& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const L2Normalization& k) {
          out += fmt::format("{}\naxis: {}", name, k.axis);
        }),

    detail::define_kind<LowLevelL2Normalization>(
        [](const LowLevelL2Normalization& k, TensorLists& t) {
          // squares, scratchpad and num_dummy are listed as inputs, in line with the working
          // tensors of LowLevelSoftmax.
          t.in(k.input, k.squares, k.scratchpad, k.num_dummy);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelL2Normalization& k) {
          out += fmt::format("{}\noriginal_input_shape: {}", name, display(k.original_input_shape));
        }),

    detail::define_kind<ArgMax>(
        [](const ArgMax& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ArgMax& k) {
          // The flag goes through boolean(), so its wording is settled in one place and agrees
          // with TopOne.
          out += fmt::format("{}\naxis: {}\nselect_last_index: {}", name, k.axis,
                             boolean(k.select_last_index));
        }),

    detail::define_kind<Sum>([](const Sum& k, TensorLists& t) {
      // Passes the whole inputs member in one argument instead of naming operands, so this line
      // does not depend on how many there are.
      t.in(k.inputs);
      t.out(k.output);
    }),

    detail::define_kind<ReduceSum>(
        [](const ReduceSum& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ReduceSum& k) {
          out += fmt::format("{}\naxes: {}", name, list(k.axes));
        }),

    detail::define_kind<TopOne>(
        [](const TopOne& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const TopOne& k) {
          // original_shape is printed with npu_utils::debug here, while the low-level kinds in
          // this table use display. Swapping one for the other may change the printed form.
          out +=
              fmt::format("{}\noriginal_shape: {}\naxis: {}\nselect_last_index: {}", name,
                          npu_utils::debug(k.original_shape), k.axis, boolean(k.select_last_index));
        }),

    detail::define_kind<LayerNormalization>(
        [](const LayerNormalization& k, TensorLists& t) {
          // All three are inputs, with the data tensor first, then scale, then bias;
          // InstanceNormalization and the low-level variant keep the same order.
          t.in(k.input, k.scale, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LayerNormalization& k) {
          out += fmt::format("{}\naxis: {}\nepsilon: {}", name, k.axis,
                             npu_utils::display_f32(k.epsilon));
        }),

    detail::define_kind<InstanceNormalization>(
        [](const InstanceNormalization& k, TensorLists& t) {
          t.in(k.input, k.scale, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const InstanceNormalization& k) {
          // Only epsilon is left to print, as this record stores no axis.
          out += fmt::format("{}\nepsilon: {}", name, npu_utils::display_f32(k.epsilon));
        }),

    detail::define_kind<GetSumOfExps>(
        [](const GetSumOfExps& k, TensorLists& t) {
          // input_max is read alongside the data, so the kind has two inputs and one output.
          t.in(k.input, k.input_max);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const GetSumOfExps& k) { exps(out, name, k); }),

    detail::define_kind<NormalizeExps>(
        [](const NormalizeExps& k, TensorLists& t) {
          // Adds sum_of_exps as the third input; the first two match GetSumOfExps.
          t.in(k.input, k.input_max, k.sum_of_exps);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const NormalizeExps& k) {
          // Uses the same helper as GetSumOfExps, so an edit to exps() shows up in the text of
          // both kinds.
          exps(out, name, k);
        }),

    detail::define_kind<LowLevelMax>(
        [](const LowLevelMax& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelMax& k) {
          // The label is target_axis_indices, not axes, so a search of printed text for axes will
          // not find this kind.
          out += fmt::format("{}\ntarget_axis_indices: {}", name, list(k.target_axis_indices));
        }),

    detail::define_kind<BatchNormalization>(
        [](const BatchNormalization& k, TensorLists& t) {
          // Five inputs in layout order. Their position is what tells scale, bias, mean and var
          // apart, since the list receives no names.
          t.in(k.input, k.scale, k.bias, k.mean, k.var);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const BatchNormalization& k) {
          out += fmt::format("{}\nepsilon: {}", name, npu_utils::display_f32(k.epsilon));
        }),

    detail::define_kind<LowLevelLayerNormalization>(
        [](const LowLevelLayerNormalization& k, TensorLists& t) {
          t.in(k.input, k.scale, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelLayerNormalization& k) {
          // Four placeholders for four arguments: name, shape, start axis, epsilon. fmt matches
          // them by position, so a label moved without its argument would print a value under the
          // wrong name.
          out += fmt::format("{}\noriginal_shape: {}\noriginal_reduce_start_axis: {}\nepsilon: {}",
                             name, display(k.original_shape), k.original_reduce_start_axis,
                             npu_utils::display_f32(k.epsilon));
        }),

    detail::define_kind<LowLevelSoftmax2>(
        [](const LowLevelSoftmax2& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelSoftmax2& k) {
          // Prints beta after the shape and axis, following this record's own field order and not
          // that of Softmax.
          out += fmt::format("{}\noriginal_shape: {}\noriginal_reduce_axis: {}\nbeta: {}", name,
                             display(k.original_shape), k.original_reduce_axis,
                             npu_utils::display_f32(k.beta));
        }),

};

}  // namespace

// Returns a view of the static array, so no copy is made and callers have nothing to release. The
// elements are const and cannot be changed through it.
std::span<const KindOps> reduction_kinds() {
  return kReductionKinds;
}

}  // namespace npu_ir::op
