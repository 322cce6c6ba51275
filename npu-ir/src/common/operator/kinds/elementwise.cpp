// Element-wise kinds: arithmetic, comparisons, logic and activations: codecs, summary forms, tensor
// lists and the kind table of the family.

#include "npu-ir/src/common/operator/kinds/elementwise.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"

namespace npu_ir::codec {

// Gives the program what it needs to handle thirty element-wise operator kinds. Each Layout
// specialisation pairs the members of one record with their field names, the NPU_CODEC_DEFINE
// lines then name every record once more, and a constant table at the end supplies the callbacks
// per kind: one that sorts the tensors into inputs and outputs and, for some kinds, one that
// prints the remaining parameters. elementwise_kinds() is the way out to callers. Nothing here is
// mutable; the one order to keep is that the layouts stand before the codec lines.
template <>
struct Layout<op::Add> {
  static constexpr std::string_view name = "Add";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Add::lhs), field("rhs", &op::Add::rhs), field("output", &op::Add::output)};
};

// Three tensor indices come first and three labelled shapes follow. The shapes are plain record
// data, so they appear in this layout and in the summary text but never in the tensor lists of the
// kind table.
template <>
struct Layout<op::LowLevelAdd> {
  static constexpr std::string_view name = "LowLevelAdd";
  // The tuple type is deduced from its elements, so TensorIndex and LabeledShape members can stand
  // side by side without the type being spelled out. Each element ties a text name to a member
  // pointer, and nothing in the language checks that the two agree, so rename both together.
  static constexpr auto fields =
      std::tuple{field("lhs", &op::LowLevelAdd::lhs),
                 field("rhs", &op::LowLevelAdd::rhs),
                 field("output", &op::LowLevelAdd::output),
                 field("original_lhs_shape", &op::LowLevelAdd::original_lhs_shape),
                 field("original_rhs_shape", &op::LowLevelAdd::original_rhs_shape),
                 field("original_output_shape", &op::LowLevelAdd::original_output_shape)};
};

template <>
struct Layout<op::Mul> {
  static constexpr std::string_view name = "Mul";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Mul::lhs), field("rhs", &op::Mul::rhs), field("output", &op::Mul::output)};
};

// Repeats the member names of LowLevelAdd exactly, which is what lets one shared helper print both
// kinds. A pointer into LowLevelAdd cannot be used for this record, so the list has to be written
// out again.
template <>
struct Layout<op::LowLevelMul> {
  static constexpr std::string_view name = "LowLevelMul";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::LowLevelMul::lhs),
                 field("rhs", &op::LowLevelMul::rhs),
                 field("output", &op::LowLevelMul::output),
                 field("original_lhs_shape", &op::LowLevelMul::original_lhs_shape),
                 field("original_rhs_shape", &op::LowLevelMul::original_rhs_shape),
                 field("original_output_shape", &op::LowLevelMul::original_output_shape)};
};

template <>
struct Layout<op::Sigmoid> {
  static constexpr std::string_view name = "Sigmoid";
  static constexpr auto fields =
      std::tuple{field("input", &op::Sigmoid::input), field("output", &op::Sigmoid::output)};
};

template <>
struct Layout<op::Softplus> {
  static constexpr std::string_view name = "Softplus";
  static constexpr auto fields =
      std::tuple{field("input", &op::Softplus::input), field("output", &op::Softplus::output)};
};

// lhs and rhs have the same type, so listing them the wrong way round would still compile. It
// would exchange the operands of a division on the wire, and data written before the change would
// read back swapped.
template <>
struct Layout<op::Div> {
  static constexpr std::string_view name = "Div";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Div::lhs), field("rhs", &op::Div::rhs), field("output", &op::Div::output)};
};

// alpha comes after both tensors, as in the record. It is a double here, while the alpha of Elu is
// a float, so the two layouts look alike but do not describe the same data.
template <>
struct Layout<op::LeakyRelu> {
  static constexpr std::string_view name = "LeakyRelu";
  static constexpr auto fields =
      std::tuple{field("input", &op::LeakyRelu::input), field("output", &op::LeakyRelu::output),
                 field("alpha", &op::LeakyRelu::alpha)};
};

// The operands are called base and power rather than lhs and rhs, so generic code that reaches for
// k.lhs will not compile for this kind.
template <>
struct Layout<op::Pow> {
  static constexpr std::string_view name = "Pow";
  static constexpr auto fields =
      std::tuple{field("base", &op::Pow::base), field("power", &op::Pow::power),
                 field("output", &op::Pow::output)};
};

template <>
struct Layout<op::Sub> {
  static constexpr std::string_view name = "Sub";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Sub::lhs), field("rhs", &op::Sub::rhs), field("output", &op::Sub::output)};
};

// The third and last layout of the form three tensors plus three original shapes. Unlike the other
// two, its summary text is formatted directly in the table entry, so a renamed shape field must be
// changed there as well.
template <>
struct Layout<op::LowLevelSub> {
  static constexpr std::string_view name = "LowLevelSub";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::LowLevelSub::lhs),
                 field("rhs", &op::LowLevelSub::rhs),
                 field("output", &op::LowLevelSub::output),
                 field("original_lhs_shape", &op::LowLevelSub::original_lhs_shape),
                 field("original_rhs_shape", &op::LowLevelSub::original_rhs_shape),
                 field("original_output_shape", &op::LowLevelSub::original_output_shape)};
};

template <>
struct Layout<op::Gelu> {
  static constexpr std::string_view name = "Gelu";
  static constexpr auto fields =
      std::tuple{field("input", &op::Gelu::input), field("output", &op::Gelu::output)};
};

template <>
struct Layout<op::Not> {
  static constexpr std::string_view name = "Not";
  static constexpr auto fields =
      std::tuple{field("input", &op::Not::input), field("output", &op::Not::output)};
};

template <>
struct Layout<op::Equal> {
  static constexpr std::string_view name = "Equal";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::Equal::lhs), field("rhs", &op::Equal::rhs),
                 field("output", &op::Equal::output)};
};

template <>
struct Layout<op::Less> {
  static constexpr std::string_view name = "Less";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::Less::lhs), field("rhs", &op::Less::rhs),
                 field("output", &op::Less::output)};
};

template <>
struct Layout<op::And> {
  static constexpr std::string_view name = "And";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::And::lhs), field("rhs", &op::And::rhs), field("output", &op::And::output)};
};

// Operand order carries the meaning here as it does for Less: with lhs and rhs exchanged, 3 >= 2
// would become 2 >= 3.
template <>
struct Layout<op::GreaterOrEqual> {
  static constexpr std::string_view name = "GreaterOrEqual";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::GreaterOrEqual::lhs), field("rhs", &op::GreaterOrEqual::rhs),
                 field("output", &op::GreaterOrEqual::output)};
};

template <>
struct Layout<op::Sin> {
  static constexpr std::string_view name = "Sin";
  static constexpr auto fields =
      std::tuple{field("input", &op::Sin::input), field("output", &op::Sin::output)};
};

template <>
struct Layout<op::Cos> {
  static constexpr std::string_view name = "Cos";
  static constexpr auto fields =
      std::tuple{field("input", &op::Cos::input), field("output", &op::Cos::output)};
};

template <>
struct Layout<op::Tanh> {
  static constexpr std::string_view name = "Tanh";
  static constexpr auto fields =
      std::tuple{field("input", &op::Tanh::input), field("output", &op::Tanh::output)};
};

// The only record in this family with three input tensors. All four members share one type, so
// only their position tells the condition from the two operands.
template <>
struct Layout<op::Where> {
  static constexpr std::string_view name = "Where";
  static constexpr auto fields =
      std::tuple{field("condition", &op::Where::condition), field("lhs", &op::Where::lhs),
                 field("rhs", &op::Where::rhs), field("output", &op::Where::output)};
};

template <>
struct Layout<op::Exp> {
  static constexpr std::string_view name = "Exp";
  static constexpr auto fields =
      std::tuple{field("input", &op::Exp::input), field("output", &op::Exp::output)};
};

template <>
struct Layout<op::Log> {
  static constexpr std::string_view name = "Log";
  static constexpr auto fields =
      std::tuple{field("input", &op::Log::input), field("output", &op::Log::output)};
};

template <>
struct Layout<op::Erf> {
  static constexpr std::string_view name = "Erf";
  static constexpr auto fields =
      std::tuple{field("input", &op::Erf::input), field("output", &op::Erf::output)};
};

// The scalar follows the tensors, as for LeakyRelu. Both entries end in a field named alpha, but
// each is bound to its own record and its own floating-point width.
template <>
struct Layout<op::Elu> {
  static constexpr std::string_view name = "Elu";
  static constexpr auto fields =
      std::tuple{field("input", &op::Elu::input), field("output", &op::Elu::output),
                 field("alpha", &op::Elu::alpha)};
};

template <>
struct Layout<op::Sqrt> {
  static constexpr std::string_view name = "Sqrt";
  static constexpr auto fields =
      std::tuple{field("input", &op::Sqrt::input), field("output", &op::Sqrt::output)};
};

template <>
struct Layout<op::Silu> {
  static constexpr std::string_view name = "Silu";
  static constexpr auto fields =
      std::tuple{field("input", &op::Silu::input), field("output", &op::Silu::output)};
};

template <>
struct Layout<op::Abs> {
  static constexpr std::string_view name = "Abs";
  static constexpr auto fields =
      std::tuple{field("input", &op::Abs::input), field("output", &op::Abs::output)};
};

// activation_function is part of the layout although the summary callback ignores the member and
// prints a fixed word. The layout therefore carries the stored value, whereas the printed text
// does not depend on it.
template <>
struct Layout<op::Bf16Activation> {
  static constexpr std::string_view name = "Bf16Activation";
  static constexpr auto fields = std::tuple{
      field("input", &op::Bf16Activation::input), field("output", &op::Bf16Activation::output),
      field("activation_function", &op::Bf16Activation::activation_function)};
};

// Has the same three fields as Bf16Activation and, unlike the low-level Add, Mul and Sub, no
// original shapes. A field added to one of the two activation records is not picked up by the
// other.
template <>
struct Layout<op::LowLevelBf16Activation> {
  static constexpr std::string_view name = "LowLevelBf16Activation";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelBf16Activation::input),
                 field("output", &op::LowLevelBf16Activation::output),
                 field("activation_function", &op::LowLevelBf16Activation::activation_function)};
};

}  // namespace npu_ir::codec

// These lines sit outside every namespace and name the records in full. They must stay below the
// layouts, because C++ requires an explicit specialisation to be declared before the first use
// that would instantiate the template. Each line here has an NPU_CODEC_DECLARE partner in the
// header, and a new kind needs both.
NPU_CODEC_DEFINE(npu_ir::op::Add)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelAdd)

NPU_CODEC_DEFINE(npu_ir::op::Mul)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelMul)

NPU_CODEC_DEFINE(npu_ir::op::Sigmoid)

NPU_CODEC_DEFINE(npu_ir::op::Softplus)

NPU_CODEC_DEFINE(npu_ir::op::Div)

NPU_CODEC_DEFINE(npu_ir::op::LeakyRelu)

NPU_CODEC_DEFINE(npu_ir::op::Pow)

NPU_CODEC_DEFINE(npu_ir::op::Sub)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelSub)

NPU_CODEC_DEFINE(npu_ir::op::Gelu)

NPU_CODEC_DEFINE(npu_ir::op::Not)

NPU_CODEC_DEFINE(npu_ir::op::Equal)

NPU_CODEC_DEFINE(npu_ir::op::Less)

NPU_CODEC_DEFINE(npu_ir::op::And)

NPU_CODEC_DEFINE(npu_ir::op::GreaterOrEqual)

NPU_CODEC_DEFINE(npu_ir::op::Sin)

NPU_CODEC_DEFINE(npu_ir::op::Cos)

NPU_CODEC_DEFINE(npu_ir::op::Tanh)

NPU_CODEC_DEFINE(npu_ir::op::Where)

NPU_CODEC_DEFINE(npu_ir::op::Exp)

NPU_CODEC_DEFINE(npu_ir::op::Log)

NPU_CODEC_DEFINE(npu_ir::op::Erf)

NPU_CODEC_DEFINE(npu_ir::op::Elu)

NPU_CODEC_DEFINE(npu_ir::op::Sqrt)

NPU_CODEC_DEFINE(npu_ir::op::Silu)

NPU_CODEC_DEFINE(npu_ir::op::Abs)

NPU_CODEC_DEFINE(npu_ir::op::Bf16Activation)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelBf16Activation)

namespace npu_ir::op {
namespace {

using namespace print;

// One entry per record, in the order of the header. Position is not the kind number: Add has index
// 0 but kind 7, Sigmoid index 4 but kind 16, and the last entry index 29 but kind 136, so never
// index this array by kind. Being constexpr, the table is built at compile time, and its callbacks
// capture nothing and work only on their arguments.
constexpr KindOps kElementwiseKinds[] = {

    detail::define_kind<Add>([](const Add& k, TensorLists& t) {
      // The callback reports the tensors by role, and the argument order is the operand order. A
      // tensor member left out here would be missing from the lists even though the layout still
      // contains it, so keep the two in step.
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelAdd>(
        [](const LowLevelAdd& k, TensorLists& t) {
          t.in(k.lhs, k.rhs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelAdd& k) {
          // The second callback prints what the tensor lists do not cover. The same helper serves
          // LowLevelMul, since both records hold identically named original shapes.
          binary_shapes(out, name, k);
        }),

    detail::define_kind<Mul>([](const Mul& k, TensorLists& t) {
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelMul>(
        [](const LowLevelMul& k, TensorLists& t) {
          t.in(k.lhs, k.rhs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelMul& k) {
          // Any change to the shared helper alters the text of LowLevelAdd too.
          binary_shapes(out, name, k);
        }),

    detail::define_kind<Sigmoid>([](const Sigmoid& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Softplus>([](const Softplus& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Div>([](const Div& k, TensorLists& t) {
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<LeakyRelu>(
        [](const LeakyRelu& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LeakyRelu& k) {
          // Text is appended, so whatever out already holds is kept. The kind name forms the first
          // line and the parameter the second, with no newline after it. The value goes through
          // display_f64 because alpha is a double; the f32 helper would be the wrong width.
          out += fmt::format("{}\nalpha: {}", name, npu_utils::display_f64(k.alpha));
        }),

    detail::define_kind<Pow>([](const Pow& k, TensorLists& t) {
      // base is listed before power, matching the layout, so the first input is the number being
      // raised.
      t.in(k.base, k.power);
      t.out(k.output);
    }),

    detail::define_kind<Sub>([](const Sub& k, TensorLists& t) {
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelSub>(
        [](const LowLevelSub& k, TensorLists& t) {
          t.in(k.lhs, k.rhs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelSub& k) {
          // Builds four lines: the name, then the left, right and output shapes, each under its
          // field name. The labels are literals inside the format string, so the number and order
          // of the placeholders must follow the arguments below.
          out += fmt::format(
              "{}\noriginal_lhs_shape: {}\noriginal_rhs_shape: {}\noriginal_output_shape: {}", name,
              display(k.original_lhs_shape), display(k.original_rhs_shape),
              display(k.original_output_shape));
        }),

    detail::define_kind<Gelu>([](const Gelu& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Not>([](const Not& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Equal>([](const Equal& k, TensorLists& t) {
      // The result of a comparison is an ordinary output tensor, registered in the same way as
      // that of an arithmetic kind.
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<Less>([](const Less& k, TensorLists& t) {
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<And>([](const And& k, TensorLists& t) {
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<GreaterOrEqual>([](const GreaterOrEqual& k, TensorLists& t) {
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<Sin>([](const Sin& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Cos>([](const Cos& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Tanh>([](const Tanh& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Where>([](const Where& k, TensorLists& t) {
      // The condition is an input like the other two and takes the first place, so lhs and rhs are
      // the second and third inputs here, not the first and second.
      t.in(k.condition, k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<Exp>([](const Exp& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Log>([](const Log& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Erf>([](const Erf& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Elu>([](const Elu& k, TensorLists& t) {
      // Only the tensors are listed. alpha is a scalar and does not belong in either list.
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Sqrt>([](const Sqrt& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Silu>([](const Silu& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Abs>([](const Abs& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Bf16Activation>(
        [](const Bf16Activation& k, TensorLists& t) {
          // activation_function is not a tensor and stays out of the lists. The summary callback
          // below leaves its record parameter unnamed because it reads nothing from it; should the
          // enumeration gain another value, that text has to be derived from the member.
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Bf16Activation&) {
          // Gelu is the only activation function.
          out += fmt::format("{}\nactivation_function: Gelu", name);
        }),

    detail::define_kind<LowLevelBf16Activation>(
        [](const LowLevelBf16Activation& k, TensorLists& t) {
          // Entered separately from Bf16Activation because define_kind is instantiated per record
          // type. The fixed summary text exists twice for the same reason, so change both copies
          // together.
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelBf16Activation&) {
          // Gelu is the only activation function.
          out += fmt::format("{}\nactivation_function: Gelu", name);
        }),

};

}  // namespace

// The only symbol of the table visible outside this file, as the array itself sits in an unnamed
// namespace.
std::span<const KindOps> elementwise_kinds() {
  // The array converts to a span that takes its length from the array type, so a new entry needs
  // no count to be updated. The span owns nothing, but the array has static storage, so the view
  // stays valid for the whole run.
  return kElementwiseKinds;
}

}  // namespace npu_ir::op
