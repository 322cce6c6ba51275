// Sub-model kinds: foreign models, nested graphs, ATen and primitive operators: codecs, summary
// forms, tensor lists and the kind table of the family.

#include "npu-ir/src/common/operator/kinds/sub_model.h"

#include <fmt/format.h>

#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir-common/src/velkops/primitive_operator.h"
#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/src/common/operator/kind_define.h"
#include "npu-ir/src/dfg/graph.h"

namespace npu_ir::codec {

// Ties six operator records to their serialised fields and to a constant table of per-kind
// callbacks. Each Layout pairs field names with member pointers, and the codec definitions come
// after all the layouts because a specialisation must be declared before anything would
// instantiate it. The table entries then report which tensors a record reads and writes, and all
// but SubGraph also supply a summary printer. Callers reach the table only through the accessor at
// the end.
template <>
struct Layout<op::Tflite> {
  // The name of the kind, fixed at compile time. The record's own name field, listed below, is
  // separate text that differs per instance.
  static constexpr std::string_view name = "Tflite";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Tflite::inputs), field("outputs", &op::Tflite::outputs),
                 field("model", &op::Tflite::model), field("name", &op::Tflite::name),
                 field("layout_conversion_type", &op::Tflite::layout_conversion_type)};
};

template <>
struct Layout<op::OnnxRuntime> {
  static constexpr std::string_view name = "OnnxRuntime";
  // The compiler checks the member pointers but not the strings, so a mistyped field name goes
  // unnoticed. A member left out of the tuple is equally silent: whatever walks the tuple never
  // sees it.
  static constexpr auto fields = std::tuple{
      field("inputs", &op::OnnxRuntime::inputs), field("outputs", &op::OnnxRuntime::outputs),
      field("model", &op::OnnxRuntime::model), field("name", &op::OnnxRuntime::name),
      field("layout_conversion_type", &op::OnnxRuntime::layout_conversion_type)};
};

template <>
struct Layout<op::Mlir> {
  static constexpr std::string_view name = "Mlir";
  // The mlir field is a string held in the record, whereas the model of Tflite and OnnxRuntime is
  // a tensor index.
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Mlir::inputs), field("outputs", &op::Mlir::outputs),
                 field("mlir", &op::Mlir::mlir), field("name", &op::Mlir::name),
                 field("output_is_returned", &op::Mlir::output_is_returned)};
};

template <>
struct Layout<op::SubGraph> {
  static constexpr std::string_view name = "SubGraph";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::SubGraph::inputs), field("outputs", &op::SubGraph::outputs),
                 field("inner", &op::SubGraph::inner)};
};

template <>
struct Layout<op::Primitive> {
  static constexpr std::string_view name = "Primitive";
  // A primitive has exactly one output, hence the singular field, where the other five kinds have
  // a list.
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Primitive::inputs), field("output", &op::Primitive::output),
                 field("inner", &op::Primitive::inner)};
};

template <>
struct Layout<op::Aten> {
  static constexpr std::string_view name = "Aten";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Aten::inputs), field("outputs", &op::Aten::outputs),
                 field("inner", &op::Aten::inner)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::Tflite)

NPU_CODEC_DEFINE(npu_ir::op::OnnxRuntime)

NPU_CODEC_DEFINE(npu_ir::op::Mlir)

NPU_CODEC_DEFINE(npu_ir::op::SubGraph)

NPU_CODEC_DEFINE(npu_ir::op::Primitive)

NPU_CODEC_DEFINE(npu_ir::op::Aten)

npu_ir::op::SubGraph::SubGraph() = default;
npu_ir::op::SubGraph::SubGraph(const SubGraph&) = default;
// The noexcept matters to containers: std::vector moves elements on reallocation only if the move
// cannot throw, and otherwise copies them when they are copyable.
npu_ir::op::SubGraph::SubGraph(SubGraph&&) noexcept = default;
npu_ir::op::SubGraph& npu_ir::op::SubGraph::operator=(const SubGraph&) = default;
npu_ir::op::SubGraph& npu_ir::op::SubGraph::operator=(SubGraph&&) noexcept = default;
// Declaring a destructor suppresses the implicit move operations, which is why the copy and move
// members are all spelled out beside it.
npu_ir::op::SubGraph::~SubGraph() = default;

npu_ir::op::Primitive::Primitive() = default;
npu_ir::op::Primitive::Primitive(const Primitive&) = default;
npu_ir::op::Primitive::Primitive(Primitive&&) noexcept = default;
npu_ir::op::Primitive& npu_ir::op::Primitive::operator=(const Primitive&) = default;
npu_ir::op::Primitive& npu_ir::op::Primitive::operator=(Primitive&&) noexcept = default;
npu_ir::op::Primitive::~Primitive() = default;

npu_ir::op::Aten::Aten() = default;
npu_ir::op::Aten::Aten(const Aten&) = default;
npu_ir::op::Aten::Aten(Aten&&) noexcept = default;
npu_ir::op::Aten& npu_ir::op::Aten::operator=(const Aten&) = default;
npu_ir::op::Aten& npu_ir::op::Aten::operator=(Aten&&) noexcept = default;
npu_ir::op::Aten::~Aten() = default;

namespace npu_ir::op {
namespace {

using namespace print;

// Entries follow ascending kind numbers: 45, 46, 73, 126, 128, 130. A record without an entry here
// is absent from what the accessor returns.
constexpr KindOps kSubModelKinds[] = {

    detail::define_kind<Tflite>(
        [](const Tflite& k, TensorLists& t) {
          // The model is itself a tensor the operator reads, so it is reported after the ordinary
          // inputs. With inputs 4 and 5 and model 9, the tensors passed are 4, 5 and 9.
          t.in(k.inputs, k.model);
          t.out(k.outputs);
        },
        [](std::string& out, std::string_view name, const Tflite& k) {
          // Appends to the text already in out and adds no final newline. A kind name of Tflite
          // and an instance name of detector give two lines, "Tflite" and "name: detector"; an
          // empty instance name still leaves the "name: " line.
          out += fmt::format("{}\nname: {}", name, k.name);
        }),

    detail::define_kind<OnnxRuntime>(
        [](const OnnxRuntime& k, TensorLists& t) {
          t.in(k.inputs, k.model);
          t.out(k.outputs);
        },
        [](std::string& out, std::string_view name, const OnnxRuntime& k) {
          out += fmt::format("{}\nname: {}", name, k.name);
        }),

    detail::define_kind<Mlir>(
        [](const Mlir& k, TensorLists& t) {
          t.in(k.inputs);
          t.out(k.outputs);
        },
        [](std::string& out, std::string_view name, const Mlir& k) {
          // The mlir text is left out of the summary.
          out += fmt::format("{}\nname: {}\noutput_is_returned: {}", name, k.name,
                             boolean(k.output_is_returned));
        }),

    detail::define_kind<SubGraph>([](const SubGraph& k, TensorLists& t) {
      // Only the tensors at the boundary are reported; those used inside the nested graph are not
      // visited.
      t.in(k.inputs);
      t.out(k.outputs);
    }),

    detail::define_kind<Primitive>(
        [](const Primitive& k, TensorLists& t) {
          t.in(k.inputs);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Primitive& k) {
          // Dereferences the box with no check, so inner must hold a record before a summary is
          // made.
          out += fmt::format("{}\n{}", name, *k.inner);
        }),

    detail::define_kind<Aten>(
        [](const Aten& k, TensorLists& t) {
          t.in(k.inputs);
          // An ATen operator can also refer to tensors from within its nested record, and these
          // count as reads too. With inputs 1 and nested tensors 6 and 7, the calls pass 1, then
          // 6, then 7. Nothing here removes duplicates, so a tensor present in both places is
          // passed twice. The box must be filled here as well.
          for (const TensorIndex& x : k.inner->tensor_inputs()) t.in(x);
          t.out(k.outputs);
        },
        [](std::string& out, std::string_view name, const Aten& k) {
          out += fmt::format("{}\n{}", name, *k.inner);
        }),

};

}  // namespace

std::span<const KindOps> sub_model_kinds() {
  // The span takes its length from the array and stays valid for the whole run, since the array
  // has static storage.
  return kSubModelKinds;
}

}  // namespace npu_ir::op
