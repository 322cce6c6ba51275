// Reading the models of a compile request. ONNX models are sized by the ONNX
// library's shape inference over their declared inputs, once what they
// compute from sizes and constants is folded into constants: every input
// and output must come out with fixed sizes (0 included), else the model is
// refused naming the tensor, the dimension and the node its size depends
// on. Element types are those the runtime's ONNX sub-model route feeds and
// returns.
#include "platform-sim/compiler/src/model_reading.h"

#include "platform-sim/compiler/src/constant_folding.h"
#include "platform-sim/compiler/src/contained_inference.h"
#include "platform-sim/compiler/src/model_validation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <onnx/defs/schema.h>
#include <onnx/defs/shape_inference.h>
#include <onnx/defs/tensor_proto_util.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include "npu-ir/src/tflite/tflite_model.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"

namespace platform_sim::bridge {

namespace {

using npu_ir_common::ElementType;
using Refusal = std::unexpected<std::string>;

ElementType unit_scale(npu_utils::Result<ElementType> type) {
  if (!type) npu_utils::invariant_failed("a unit-scale integer type is valid");
  return *type;
}

std::string onnx_type_name(int code) {
  if (!onnx::TensorProto_DataType_IsValid(code)) return fmt::format("code {}", code);
  return onnx::TensorProto_DataType_Name(static_cast<onnx::TensorProto_DataType>(code));
}

std::string_view value_kind(const onnx::TypeProto& type) {
  switch (type.value_case()) {
    case onnx::TypeProto::kSequenceType:
      return "a sequence";
    case onnx::TypeProto::kMapType:
      return "a map";
    case onnx::TypeProto::kOptionalType:
      return "an optional value";
    case onnx::TypeProto::kSparseTensorType:
      return "a sparse tensor";
    default:
      return "no typed value";
  }
}

// One described input or output. Inputs must be declared with fixed sizes;
// an output's sizes are what shape inference made of the inputs.
std::expected<ProgramTensor, std::string> onnx_tensor(const onnx::ValueInfoProto& v, bool input,
                                                      std::size_t model) {
  const std::string what =
      fmt::format("{} \"{}\" of model {}", input ? "input" : "output", v.name(), model);
  if (!v.type().has_tensor_type())
    return Refusal(fmt::format("{} is {}, not a tensor", what, value_kind(v.type())));
  const auto& t = v.type().tensor_type();
  const auto type = onnx_element_type(t.elem_type());
  if (!type)
    return Refusal(fmt::format(
        "{} has element type {}, which is not served (FLOAT, UINT8, INT8, INT32, INT64 and BOOL "
        "are)",
        what, onnx_type_name(t.elem_type())));
  if (!t.has_shape()) return Refusal(fmt::format("{} has no known number of dimensions", what));
  ProgramTensor out{v.name(), {}, *type};
  for (int i = 0; i < t.shape().dim_size(); ++i) {
    const auto& d = t.shape().dim(i);
    if (d.has_dim_value() && d.dim_value() >= 0) {
      out.sizes.push_back(static_cast<std::uint64_t>(d.dim_value()));
      continue;
    }
    const std::string symbol = d.has_dim_param() ? fmt::format(" (\"{}\")", d.dim_param()) : "";
    if (input)
      return Refusal(fmt::format("{} has no fixed size in dimension {}{}", what, i, symbol));
    return Refusal(fmt::format(
        "{} has a data-dependent or symbolic size in dimension {}{}: its size must follow from "
        "the input sizes",
        what, i, symbol));
  }
  // Sizes whose bytes no 64-bit count holds (a Tile or Expand to huge
  // sizes) refused here, where they read as a wrapped count further on.
  const std::uint64_t width = out.element_type.size();
  std::uint64_t bytes = width;
  const bool empty = std::ranges::find(out.sizes, 0) != out.sizes.end();
  for (std::uint64_t s : out.sizes)
    if (!empty && (__builtin_mul_overflow(bytes, s, &bytes) || bytes > (std::uint64_t{1} << 62)))
      return Refusal(
          fmt::format("{} has sizes [{}]: more than 2^62 bytes", what, fmt::join(out.sizes, ", ")));
  return out;
}

bool fixed(const onnx::TypeProto& type) {
  if (!type.has_tensor_type() || !type.tensor_type().has_shape()) return false;
  for (const auto& d : type.tensor_type().shape().dim())
    if (!d.has_dim_value()) return false;
  return true;
}

// Where an unfixed size starts: the first node whose inputs all have fixed
// sizes while an output has none, its size set by values known only at run
// time (NonZero, a Reshape to a computed shape) or by sub-graphs (If, Loop),
// or an empty text.
std::string size_origin(const onnx::GraphProto& g) {
  std::set<std::string> sized;
  for (const auto* list : {&g.input(), &g.value_info(), &g.output()})
    for (const auto& v : *list)
      if (fixed(v.type())) sized.insert(v.name());
  for (const auto& init : g.initializer()) sized.insert(init.name());
  for (const auto& node : g.node()) {
    bool inputs = true;
    for (const auto& name : node.input()) inputs = inputs && (name.empty() || sized.contains(name));
    bool outputs = true;
    for (const auto& name : node.output())
      outputs = outputs && (name.empty() || sized.contains(name));
    if (inputs && !outputs) {
      const auto& out =
          *std::find_if(node.output().begin(), node.output().end(),
                        [&](const std::string& n) { return !n.empty() && !sized.contains(n); });
      // An operator outside the ONNX library's sets (a runtime's own) has no
      // shape inference at all.
      if (onnx::OpSchemaRegistry::Schema(node.op_type(), std::numeric_limits<int>::max(),
                                         node.domain()) == nullptr)
        return fmt::format(
            " (it follows from the {} node of domain \"{}\" writing \"{}\", an operator whose "
            "output sizes the compiler does not know)",
            node.op_type(), node.domain(), out);
      // An If or Loop is sized from its sub-graphs, whose size computations
      // no folding reaches: the size may be fixed at run time all the same.
      const bool holds_graphs = std::ranges::any_of(node.attribute(), [](const auto& a) {
        return a.type() == onnx::AttributeProto::GRAPH || a.type() == onnx::AttributeProto::GRAPHS;
      });
      if (holds_graphs)
        return fmt::format(
            " (it follows from the {} node writing \"{}\", whose output sizes follow from its "
            "sub-graphs, where the compiler folds no size computations; a sub-graph cut out as "
            "a model of its own is sized)",
            node.op_type(), out);
      return fmt::format(
          " (it follows from the {} node writing \"{}\", whose output size depends on values "
          "known only at run time)",
          node.op_type(), out);
    }
  }
  return "";
}

// The value of a scalar (or one-element) integer input known at inference
// time: an initialiser or a Constant's output.
std::optional<std::int64_t> known_integer(onnx::InferenceContext& ctx, std::size_t i) {
  if (ctx.getNumInputs() <= i || ctx.getInputType(i) == nullptr) return std::nullopt;
  const onnx::TensorProto* t = ctx.getInputData(i);
  if (t == nullptr) return std::nullopt;
  if (t->data_type() == onnx::TensorProto::INT64) {
    const auto v = onnx::ParseData<std::int64_t>(t);
    if (v.size() == 1) return v[0];
  } else if (t->data_type() == onnx::TensorProto::INT32) {
    const auto v = onnx::ParseData<std::int32_t>(t);
    if (v.size() == 1) return v[0];
  }
  return std::nullopt;
}

bool given(onnx::InferenceContext& ctx, std::size_t i) {
  return ctx.getNumInputs() > i && ctx.getInputType(i) != nullptr;
}

// STFT's output [batch, frames, bins, 2] by the operator's rule: frames =
// (signal length - frame length) / step + 1, bins = frame length (half of
// it plus one when onesided), the frame length given or the window's. The
// library's own rule takes the onesided bin count for the frame length, one
// or more frames too many (a 40,220-sample signal in frames of 20 every 5:
// 8,042 where ONNX Runtime gives 8,041), so the run's result has fewer
// bytes than the compiled program holds for it.
void stft_sizes(onnx::InferenceContext& ctx) {
  onnx::propagateElemTypeFromInputToOutput(ctx, 0, 0);
  if (!onnx::hasInputShape(ctx, 0)) return;
  const auto& signal = onnx::getInputShape(ctx, 0);
  // [batch, samples] is read as a real signal, as ONNX Runtime reads it.
  if (signal.dim_size() != 2 && signal.dim_size() != 3)
    fail_shape_inference("STFT's signal has rank ", signal.dim_size(), ", not 2 or 3");
  std::optional<std::int64_t> length = known_integer(ctx, 3);
  if (!length && given(ctx, 2) && onnx::hasInputShape(ctx, 2)) {
    const auto& window = onnx::getInputShape(ctx, 2);
    if (window.dim_size() == 1 && window.dim(0).has_dim_value()) length = window.dim(0).dim_value();
  }
  const std::optional<std::int64_t> step = known_integer(ctx, 1);
  const bool onesided = onnx::getAttribute(ctx, "onesided", 0) != 0;
  onnx::TensorShapeProto out;
  *out.add_dim() = signal.dim(0);
  auto* frames = out.add_dim();
  auto* bins = out.add_dim();
  out.add_dim()->set_dim_value(2);
  if (length) {
    if (*length <= 0) fail_shape_inference("STFT's frame length ", *length, " is not positive");
    bins->set_dim_value(onesided ? *length / 2 + 1 : *length);
  }
  if (step && *step <= 0) fail_shape_inference("STFT's frame step ", *step, " is not positive");
  if (length && step && signal.dim(1).has_dim_value()) {
    const std::int64_t samples = signal.dim(1).dim_value();
    if (samples < *length)
      fail_shape_inference("STFT's signal of ", samples, " samples is shorter than a frame of ",
                           *length);
    frames->set_dim_value((samples - *length) / *step + 1);
  }
  onnx::updateOutputShape(ctx, 0, out);
}

// Einsum's output sizes from its equation and its inputs' sizes (the
// library gives only the rank): each letter's size is that of its axes (1
// broadcast), an ellipsis the inputs' broadcast of the axes it stands for;
// without "->" the output is the ellipsis and the letters seen once, in
// alphabetical order.
void einsum_sizes(onnx::InferenceContext& ctx) {
  std::string equation = onnx::getAttribute(ctx, "equation", std::string());
  std::erase(equation, ' ');
  const auto arrow = equation.find("->");
  const std::string lhs = equation.substr(0, arrow);
  std::vector<std::string> terms;
  for (std::size_t at = 0;;) {
    const auto comma = lhs.find(',', at);
    terms.push_back(lhs.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (terms.size() != ctx.getNumInputs()) return;
  std::map<char, std::int64_t> letters;
  std::map<char, int> seen;
  std::vector<std::int64_t> ellipsis;  // right-aligned broadcast
  bool with_ellipsis = false;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (!onnx::hasInputShape(ctx, t)) return;
    const auto& shape = onnx::getInputShape(ctx, t);
    const std::string& term = terms[t];
    const auto dots = term.find("...");
    const std::size_t named = term.size() - (dots == std::string::npos ? 0 : 3);
    if (static_cast<std::size_t>(shape.dim_size()) < named) return;
    const std::size_t spread = shape.dim_size() - named;
    if (dots == std::string::npos && spread != 0) return;
    int axis = 0;
    for (std::size_t c = 0; c < term.size(); ++c) {
      if (c == dots) {
        with_ellipsis = true;
        if (ellipsis.size() < spread)
          ellipsis.insert(ellipsis.begin(), spread - ellipsis.size(), 1);
        for (std::size_t e = 0; e < spread; ++e, ++axis) {
          if (!shape.dim(axis).has_dim_value()) return;
          auto& d = ellipsis[ellipsis.size() - spread + e];
          const std::int64_t v = shape.dim(axis).dim_value();
          if (d != 1 && v != 1 && d != v)
            fail_shape_inference("Einsum's ellipsis axes do not broadcast");
          if (v != 1) d = v;
        }
        c += 2;
        continue;
      }
      if (!shape.dim(axis).has_dim_value()) return;
      const std::int64_t v = shape.dim(axis++).dim_value();
      ++seen[term[c]];
      auto [it, made] = letters.try_emplace(term[c], v);
      if (!made && it->second != v && it->second != 1 && v != 1)
        fail_shape_inference("Einsum's axes of '", std::string(1, term[c]), "' have sizes ",
                             it->second, " and ", v);
      if (!made && it->second == 1) it->second = v;
    }
  }
  std::string output;
  if (arrow != std::string::npos) {
    output = equation.substr(arrow + 2);
  } else {
    if (with_ellipsis) output = "...";
    for (const auto& [letter, count] : seen)
      if (count == 1) output += letter;
  }
  onnx::TensorShapeProto out;
  for (std::size_t c = 0; c < output.size(); ++c) {
    if (output.compare(c, 3, "...") == 0) {
      for (std::int64_t d : ellipsis) out.add_dim()->set_dim_value(d);
      c += 2;
      continue;
    }
    const auto it = letters.find(output[c]);
    if (it == letters.end())
      fail_shape_inference("Einsum's output letter '", std::string(1, output[c]),
                           "' is in no input");
    out.add_dim()->set_dim_value(it->second);
  }
  onnx::updateOutputShape(ctx, 0, out);
}

// OneHot's output: the indices' sizes with the depth (a known value of any
// number type, as an integer) at `axis`, which the library leaves unknown.
void one_hot_sizes(onnx::InferenceContext& ctx) {
  if (!onnx::hasInputShape(ctx, 0) || ctx.getNumInputs() < 2) return;
  const onnx::TensorProto* t = ctx.getInputData(1);
  if (t == nullptr) return;
  std::optional<std::int64_t> depth;
  switch (t->data_type()) {
    case onnx::TensorProto::INT64:
      if (const auto v = onnx::ParseData<std::int64_t>(t); v.size() == 1) depth = v[0];
      break;
    case onnx::TensorProto::INT32:
      if (const auto v = onnx::ParseData<std::int32_t>(t); v.size() == 1) depth = v[0];
      break;
    case onnx::TensorProto::FLOAT:
      if (const auto v = onnx::ParseData<float>(t); v.size() == 1 && std::isfinite(v[0]))
        depth = static_cast<std::int64_t>(v[0]);
      break;
    default:
      break;
  }
  if (!depth) return;
  if (*depth < 1) fail_shape_inference("OneHot's depth ", *depth, " is not positive");
  const auto& indices = onnx::getInputShape(ctx, 0);
  const int rank = indices.dim_size() + 1;
  std::int64_t axis = onnx::getAttribute(ctx, "axis", -1);
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return;
  onnx::TensorShapeProto out;
  for (int i = 0, j = 0; i < rank; ++i) {
    if (i == axis)
      out.add_dim()->set_dim_value(*depth);
    else
      *out.add_dim() = indices.dim(j++);
  }
  onnx::updateOutputShape(ctx, 0, out);
}

// MaxUnpool's output given as its known output_shape (input 3), which the
// library leaves unknown (a Shape of the pooled tensor, folded, as exports
// of unpooling networks give it).
void max_unpool_sizes(onnx::InferenceContext& ctx) {
  if (!given(ctx, 2)) return;
  const onnx::TensorProto* t = ctx.getInputData(2);
  if (t == nullptr || t->data_type() != onnx::TensorProto::INT64) return;
  onnx::TensorShapeProto out;
  for (const std::int64_t d : onnx::ParseData<std::int64_t>(t)) {
    if (d < 0) fail_shape_inference("MaxUnpool's output_shape holds ", d);
    out.add_dim()->set_dim_value(d);
  }
  onnx::updateOutputShape(ctx, 0, out);
}

// A pooling with ceil_mode=1 takes no window that would start past the
// input and its leading padding, as ONNX Runtime computes it: the library
// counts one (5 samples with a leading and trailing pad of 1, windows of 2
// every 2: 4 where the run gives 3).
void drop_windows_in_padding(onnx::InferenceContext& ctx) {
  if (onnx::getAttribute(ctx, "ceil_mode", 0) == 0 ||
      onnx::getAttribute(ctx, "auto_pad", std::string("NOTSET")) != "NOTSET" ||
      !onnx::hasInputShape(ctx, 0))
    return;
  const auto& in = onnx::getInputShape(ctx, 0);
  const auto* strides = ctx.getAttribute("strides");
  const auto* pads = ctx.getAttribute("pads");
  for (std::size_t o = 0; o < ctx.getNumOutputs(); ++o) {
    auto* out = ctx.getOutputType(o);
    if (out == nullptr || !out->tensor_type().has_shape()) continue;
    auto* shape = out->mutable_tensor_type()->mutable_shape();
    for (int axis = 2; axis < shape->dim_size() && axis < in.dim_size(); ++axis) {
      auto* dim = shape->mutable_dim(axis);
      const int i = axis - 2;
      if (!dim->has_dim_value() || !in.dim(axis).has_dim_value() || dim->dim_value() < 1) continue;
      const std::int64_t stride =
          strides != nullptr && i < strides->ints_size() ? strides->ints(i) : 1;
      const std::int64_t lead = pads != nullptr && i < pads->ints_size() ? pads->ints(i) : 0;
      if ((dim->dim_value() - 1) * stride >= in.dim(axis).dim_value() + lead)
        dim->set_dim_value(dim->dim_value() - 1);
    }
  }
}

// A form a later operator set added to an operator, which the library
// (knowing the sets up to an earlier one) reads by the earlier definition
// and so sizes otherwise or not at all: the operator set that added it and a
// test of a node for it.
struct LaterForm {
  std::string_view op;
  int since;
  std::string_view form;
  bool (*used)(onnx::InferenceContext&);
};

bool has_attribute(onnx::InferenceContext& ctx, const char* name) {
  return ctx.getAttribute(name) != nullptr;
}

bool dilated(onnx::InferenceContext& ctx) {
  const auto* a = ctx.getAttribute("dilations");
  return a != nullptr &&
         std::any_of(a->ints().begin(), a->ints().end(), [](std::int64_t d) { return d != 1; });
}

bool uneven_split(onnx::InferenceContext& ctx) {
  const auto parts = onnx::getAttribute(ctx, "num_outputs", 0);
  if (parts <= 0 || !onnx::hasInputShape(ctx, 0)) return parts > 0;
  const auto& shape = onnx::getInputShape(ctx, 0);
  std::int64_t axis = onnx::getAttribute(ctx, "axis", 0);
  if (axis < 0) axis += shape.dim_size();
  if (axis < 0 || axis >= shape.dim_size() || !shape.dim(static_cast<int>(axis)).has_dim_value())
    return true;
  return shape.dim(static_cast<int>(axis)).dim_value() % parts != 0;
}

bool onesided_dft_off_axis_1(onnx::InferenceContext& ctx) {
  if (onnx::getAttribute(ctx, "onesided", 0) == 0) return false;
  return given(ctx, 2) || !onnx::hasInputShape(ctx, 0) ||
         onnx::getInputShape(ctx, 0).dim_size() != 3;
}

bool bool_input(onnx::InferenceContext& ctx) {
  const auto* t = ctx.getNumInputs() > 0 ? ctx.getInputType(0) : nullptr;
  return t != nullptr && t->has_tensor_type() &&
         t->tensor_type().elem_type() == onnx::TensorProto::BOOL;
}

const LaterForm kLaterForms[] = {
    {"Pad", 18, "axes (input 4)", [](onnx::InferenceContext& c) { return given(c, 3); }},
    {"Resize", 18, "the attribute axes",
     [](onnx::InferenceContext& c) { return has_attribute(c, "axes"); }},
    {"Resize", 18, "a keep_aspect_ratio_policy other than \"stretch\"",
     [](onnx::InferenceContext& c) {
       return onnx::getAttribute(c, "keep_aspect_ratio_policy", std::string("stretch")) !=
              "stretch";
     }},
    {"Split", 18, "num_outputs parts of unequal or unknown size", uneven_split},
    {"LpPool", 18, "dilations", dilated},
    {"AveragePool", 19, "dilations", dilated},
    {"DFT", 20, "a onesided transform along an axis other than 1 of a rank-3 input",
     onesided_dft_off_axis_1},
    {"ReduceMax", 20, "a BOOL input", bool_input},
    {"ReduceMin", 20, "a BOOL input", bool_input},
    {"QuantizeLinear", 21, "output_dtype",
     [](onnx::InferenceContext& c) { return onnx::getAttribute(c, "output_dtype", 0) != 0; }},
    {"DequantizeLinear", 23, "output_dtype",
     [](onnx::InferenceContext& c) { return onnx::getAttribute(c, "output_dtype", 0) != 0; }},
};

// The highest default operator set whose later forms are listed above:
// validation refuses later ones.
constexpr int kLatestListed = 28;
static_assert(kLatestListed == kLatestOpset, "the later forms of each set read are listed");

int library_latest() {
  const auto& map = onnx::OpSchemaRegistry::DomainToVersionRange::Instance().Map();
  const auto it = map.find(onnx::ONNX_DOMAIN);
  return it != map.end() ? it->second.second : 0;
}

// The ONNX library's operator definitions as the compiler reads them:
// STFT sized by its rule, a ceil_mode pooling without windows that start in
// its trailing padding, Einsum, OneHot and MaxUnpool sized where the
// library leaves them unknown, and in a model of an operator set later than the
// library's a node that uses a form of a later set refused, naming the
// form, before the library sizes it by its own earlier definition. Models
// of the library's sets read every other definition unchanged.
class InferenceSchemas final : public onnx::ISchemaRegistry {
 public:
  const onnx::OpSchema* GetSchema(const std::string& key, const int version,
                                  const std::string& domain) const override {
    const onnx::OpSchema* base =
        onnx::OpSchemaRegistry::Instance()->GetSchema(key, version, domain);
    if (base == nullptr || (!domain.empty() && domain != "ai.onnx")) return base;
    std::vector<const LaterForm*> forms;
    if (version > latest_)
      for (const LaterForm& f : kLaterForms)
        if (f.op == key && f.since <= version) forms.push_back(&f);
    const bool pool = key == "MaxPool" || key == "AveragePool";
    void (*complete)(onnx::InferenceContext&) = key == "Einsum"      ? einsum_sizes
                                                : key == "OneHot"    ? one_hot_sizes
                                                : key == "MaxUnpool" ? max_unpool_sizes
                                                : pool               ? drop_windows_in_padding
                                                                     : nullptr;
    const bool propagates = base->has_data_propagation_function();
    if (key != "STFT" && complete == nullptr && forms.empty() && !propagates) return base;
    const npu_utils::MutexLock lock(mutex_);
    auto [it, made] = schemas_.try_emplace({key, version}, *base);
    if (made && propagates) {
      // The library's data propagation of Shape (from set 15) reads its
      // input's type unchecked: a Shape of a tensor whose node failed its
      // inference (a later form refused above, an invalid attribute), which
      // a lenient inference round goes on past, dereferenced no type and
      // ended the compiler with SIGSEGV. A node with an input of no known
      // type propagates no values; its inference says what is missing.
      it->second.PartialDataPropagationFunction(
          [propagate = base->GetDataPropagationFunction()](onnx::DataPropagationContext& ctx) {
            for (std::size_t i = 0; i < ctx.getNumInputs(); ++i)
              if (ctx.getInputType(i) == nullptr) return;
            propagate(ctx);
          });
    }
    if (made && (key == "STFT" || complete != nullptr || !forms.empty())) {
      onnx::InferenceFunction infer = key == "STFT" ? onnx::InferenceFunction(stft_sizes)
                                                    : base->GetTypeAndShapeInferenceFunction();
      it->second.TypeAndShapeInferenceFunction(
          [forms, infer, complete, latest = latest_](onnx::InferenceContext& ctx) {
            for (const LaterForm* f : forms)
              if (f->used(ctx))
                fail_shape_inference(f->form, " of ", f->op, ", added in operator set ", f->since,
                                     ", is beyond the compiler's ONNX library, which "
                                     "knows the operator sets up to ",
                                     latest);
            if (infer) infer(ctx);
            if (complete != nullptr) complete(ctx);
          });
    }
    return &it->second;
  }

 private:
  const int latest_ = library_latest();
  mutable npu_utils::Mutex mutex_;
  mutable std::map<std::pair<std::string, int>, onnx::OpSchema> schemas_ GUARDED_BY(mutex_);
};

std::optional<onnx::ModelProto> parse_onnx(std::string_view bytes) {
  onnx::ModelProto m;
  google::protobuf::io::ArrayInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  google::protobuf::io::CodedInputStream coded(&input);
  coded.SetTotalBytesLimit(std::numeric_limits<int>::max());
  if (!m.ParseFromCodedStream(&coded) || !m.has_graph()) return std::nullopt;
  return m;
}

// A tensor that keeps its data outside the model's bytes (ONNX's external
// data: a file named by its "location" entry, beside the model file) as a
// refusal naming it. A compile is given the model's bytes alone, so such a
// tensor would be read as zeros (a native operator's constant) or left for
// its sub-model to look up wherever ONNX Runtime runs.
std::optional<std::string> external_data(const onnx::TensorProto& t, const std::string& what,
                                         std::size_t model) {
  if (t.data_location() != onnx::TensorProto::EXTERNAL) return std::nullopt;
  std::string location;
  for (const auto& entry : t.external_data())
    if (entry.key() == "location") location = entry.value();
  return fmt::format(
      "{} of model {} keeps its data in the external file \"{}\", which a compile is not given "
      "(the compiler reads the model's bytes alone): save the model with its tensors inside",
      what, model, location);
}

// The first such tensor of a graph (initialisers, node attributes, their
// sub-graphs), or nothing.
std::optional<std::string> external_data_in(const onnx::GraphProto& g, std::size_t model) {
  for (const auto& t : g.initializer())
    if (auto r = external_data(t, fmt::format("initializer \"{}\"", t.name()), model)) return r;
  for (const auto& s : g.sparse_initializer())
    for (const auto* t : {&s.values(), &s.indices()})
      if (auto r =
              external_data(*t, fmt::format("sparse initializer \"{}\"", s.values().name()), model))
        return r;
  for (const auto& node : g.node()) {
    const std::string writer =
        node.output_size() > 0 ? fmt::format(" writing \"{}\"", node.output(0)) : "";
    for (const auto& a : node.attribute()) {
      const std::string what =
          fmt::format("attribute \"{}\" of the {} node{}", a.name(), node.op_type(), writer);
      if (a.has_t())
        if (auto r = external_data(a.t(), what, model)) return r;
      for (const auto& t : a.tensors())
        if (auto r = external_data(t, what, model)) return r;
      if (a.has_g())
        if (auto r = external_data_in(a.g(), model)) return r;
      for (const auto& sub : a.graphs())
        if (auto r = external_data_in(sub, model)) return r;
    }
  }
  return std::nullopt;
}

// The batch size asked for (`batch_size=N` of the runtime) given to each
// input whose first dimension is left open, as a compile for N batches
// fixes it; declared sizes stay as they are.
void fix_open_batches(onnx::GraphProto& g, const std::set<std::string>& initializers,
                      std::uint64_t batch_size) {
  for (auto& in : *g.mutable_input()) {
    if (initializers.contains(in.name()) || !in.type().has_tensor_type() ||
        !in.type().tensor_type().has_shape())
      continue;
    auto* shape = in.mutable_type()->mutable_tensor_type()->mutable_shape();
    if (shape->dim_size() == 0 || (shape->dim(0).has_dim_value() && shape->dim(0).dim_value() >= 0))
      continue;
    shape->mutable_dim(0)->set_dim_value(static_cast<std::int64_t>(batch_size));
  }
}

// ONNX Runtime's Div of the lowest INT32 or INT64 value by -1 stops the
// process with an arithmetic trap (its division by 0 is an error it
// reports; Mod and the narrower types compute): such a Div is refused
// unless its divisor is a constant without -1. Runs after folding, which
// computes the divisions of constants that have a result.
std::optional<std::string> trapping_division(const onnx::GraphProto& g, std::size_t index) {
  std::map<std::string, int> types;
  std::map<std::string, const onnx::TensorProto*> constants;
  for (const auto& v : g.input()) types[v.name()] = v.type().tensor_type().elem_type();
  for (const auto& v : g.value_info()) types[v.name()] = v.type().tensor_type().elem_type();
  for (const auto& t : g.initializer()) {
    types[t.name()] = t.data_type();
    constants[t.name()] = &t;
  }
  for (const auto& n : g.node())
    if (n.op_type() == "Constant" && n.output_size() == 1 && n.attribute_size() == 1 &&
        n.attribute(0).has_t()) {
      types[n.output(0)] = n.attribute(0).t().data_type();
      constants[n.output(0)] = &n.attribute(0).t();
    }
  using onnx::TensorProto;
  for (const auto& n : g.node()) {
    if (!(n.domain().empty() || n.domain() == "ai.onnx") || n.op_type() != "Div" ||
        n.input_size() < 2)
      continue;
    const auto type = types.find(n.input(1));
    if (type == types.end() ||
        (type->second != TensorProto::INT32 && type->second != TensorProto::INT64))
      continue;
    const std::string what =
        fmt::format("Div \"{}\" of model {} ({} values)", n.name().empty() ? n.output(0) : n.name(),
                    index, TensorProto::DataType_Name(type->second));
    const auto divisor = constants.find(n.input(1));
    if (divisor == constants.end())
      return fmt::format(
          "{} divides by a value known only at run time; the lowest value divided by -1 has no "
          "result, and only constant divisors without -1 are served",
          what);
    std::vector<std::int64_t> values;
    try {
      if (type->second == TensorProto::INT64) {
        values = onnx::ParseData<std::int64_t>(divisor->second);
      } else {
        const auto narrow = onnx::ParseData<std::int32_t>(divisor->second);
        values.assign(narrow.begin(), narrow.end());
      }
    } catch (const std::exception& e) {
      return fmt::format("{} has a divisor whose values cannot be read: {}", what, e.what());
    }
    if (std::ranges::find(values, -1) != values.end())
      return fmt::format(
          "{} divides by -1, which has no result for the lowest value (a constant dividend "
          "holding it, or one known only at run time)",
          what);
  }
  return std::nullopt;
}

std::expected<ExternalModel, std::string> read_onnx(onnx::ModelProto m, std::string_view bytes,
                                                    std::size_t index, onnx::ModelProto* inferred,
                                                    std::optional<std::uint64_t> batch_size,
                                                    bool keep_bytes) {
  if (auto refusal = validation_refusal(m, index)) return Refusal(std::move(*refusal));
  ExternalModel model;
  model.kind = ExternalModel::Kind::OnnxRuntime;
  model.name = m.graph().name().empty() ? "model" + std::to_string(index) : m.graph().name();
  // The inputs first: an input of a type or size the runtime cannot feed is
  // named as such, before shape inference has its say.
  std::set<std::string> initializers;
  for (const auto& init : m.graph().initializer()) initializers.insert(init.name());
  if (batch_size) fix_open_batches(*m.mutable_graph(), initializers, *batch_size);
  for (const auto& in : m.graph().input()) {
    if (initializers.contains(in.name())) continue;
    model.inputs.push_back(TRY(onnx_tensor(in, true, index)));
  }
  if (auto refusal = external_data_in(m.graph(), index)) return Refusal(std::move(*refusal));
  // Sizes computed from the inputs' sizes (a Shape, Gather, Concat chain
  // into a Reshape or a Slice) are constants of the program.
  try {
    fold_constants(m);
  } catch (const std::exception& e) {
    return Refusal(fmt::format("folding the constants of model {} failed: {}", index, e.what()));
  }
  // Strict: a node the library cannot infer refuses the model with its
  // message; data propagation fixes sizes computed from shapes.
  const auto infer = [&]() { return infer_shapes(m, onnx::ShapeInferenceOptions(true, 1, true)); };
  if (auto failed = infer()) {
    // Sizes a model declares for its inner tensors and outputs are hints,
    // which ONNX Runtime replaces by those it infers: declared sizes its
    // inputs contradict (an export's, left as they were when the inputs were
    // resized) give way to the inferred ones, and only a model that fails
    // without them is refused, with the first failure's message.
    for (auto& v : *m.mutable_graph()->mutable_value_info())
      if (v.type().has_tensor_type()) v.mutable_type()->mutable_tensor_type()->clear_shape();
    for (auto& v : *m.mutable_graph()->mutable_output())
      if (v.type().has_tensor_type()) v.mutable_type()->mutable_tensor_type()->clear_shape();
    if (infer())
      return Refusal(fmt::format("shape inference of model {} failed: {}", index, *failed));
  }
  if (auto refusal = trapping_division(m.graph(), index)) return Refusal(std::move(*refusal));
  // The program holds one tensor a name: a node's result or a constant
  // listed as two outputs reached only the later one, and the earlier was
  // never written. An input passed through twice is copied to each.
  std::map<std::string, int> listed;
  for (int k = 0; k < m.graph().output_size(); ++k) {
    const std::string& name = m.graph().output(k).name();
    const auto [at, first] = listed.emplace(name, k);
    const bool passed_through =
        std::ranges::any_of(m.graph().input(), [&](const auto& in) { return in.name() == name; });
    if (!first && (!passed_through || initializers.contains(name)))
      return Refusal(fmt::format(
          "output \"{}\" of model {} is listed twice (outputs {} and {}); each output needs a "
          "tensor of its own (an Identity writes the second)",
          name, index, at->second, k));
  }
  for (const auto& out : m.graph().output()) {
    auto tensor = onnx_tensor(out, false, index);
    // A size refusal names where the unfixed size starts, and so does one
    // of an output left without a type (an operator the library does not
    // know wrote it, and the model declared none).
    const bool sized = (out.type().has_tensor_type() &&
                        onnx_element_type(out.type().tensor_type().elem_type()).has_value()) ||
                       out.type().value_case() == onnx::TypeProto::VALUE_NOT_SET;
    if (!tensor) return Refusal(tensor.error() + (sized ? size_origin(m.graph()) : ""));
    model.outputs.push_back(std::move(*tensor));
  }
  if (model.outputs.empty()) return Refusal(fmt::format("model {} has no outputs", index));
  if (keep_bytes) model.model.assign(bytes.begin(), bytes.end());
  if (inferred != nullptr) *inferred = std::move(m);
  return model;
}

// The TFLite element types described: the route copies their bytes as they
// are, so every fixed-width type the descriptions name passes.
std::optional<ElementType> tflite_element_type(std::int8_t code) {
  switch (code) {
    case 0:  // FLOAT32
      return ElementType::float32();
    case 1:  // FLOAT16
      return ElementType::float16();
    case 2:  // INT32
      return ElementType::int32_unit_scale();
    case 3:  // UINT8
      return unit_scale(ElementType::uint8_from_scale(0, 1.0));
    case 4:  // INT64
      return ElementType::int64();
    case 6:  // BOOL
      return ElementType::boolean();
    case 9:  // INT8
      return unit_scale(ElementType::int8_from_scale(0, 1.0));
    case 10:  // FLOAT64
      return ElementType::float64();
    default:
      return std::nullopt;
  }
}

std::expected<ExternalModel, std::string> read_tflite(std::string_view bytes, std::size_t index) {
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto tflite = npu_ir::tflite::TfliteModel::load(data);
  if (!tflite)
    return Refusal(fmt::format("model {} is neither an ONNX model nor a TFLite model ({})", index,
                               tflite.error().to_string()));
  ExternalModel model;
  model.kind = ExternalModel::Kind::Tflite;
  model.name = "model" + std::to_string(index);
  auto add = [&](const std::vector<std::int32_t>& indexes, std::vector<ProgramTensor>& to,
                 std::string_view role) -> std::expected<void, std::string> {
    for (std::int32_t i : indexes) {
      const auto* t = tflite->tensor(i);
      if (t == nullptr)
        return Refusal(fmt::format("{} tensor #{} of model {} does not exist", role, i, index));
      const std::string what = fmt::format("{} \"{}\" of model {}", role, t->name, index);
      auto type = tflite_element_type(t->type);
      if (!type)
        return Refusal(fmt::format("{} has element type {}, which is not served", what,
                                   npu_ir::tflite::tensor_type_name(t->type)));
      ProgramTensor p{t->name, {}, *type};
      for (std::size_t d = 0; d < t->shape.size(); ++d) {
        if (t->shape[d] < 0)
          return Refusal(fmt::format("{} has no fixed size in dimension {}", what, d));
        p.sizes.push_back(static_cast<std::uint64_t>(t->shape[d]));
      }
      to.push_back(std::move(p));
    }
    return {};
  };
  TRY(add(tflite->subgraph().inputs, model.inputs, "input"));
  TRY(add(tflite->subgraph().outputs, model.outputs, "output"));
  model.model.assign(data.begin(), data.end());
  return model;
}

}  // namespace

const onnx::ISchemaRegistry* inference_schemas() {
  static const InferenceSchemas schemas;
  return &schemas;
}

std::optional<ElementType> onnx_element_type(int code) {
  switch (code) {
    case onnx::TensorProto::FLOAT:
      return ElementType::float32();
    case onnx::TensorProto::UINT8:
      return unit_scale(ElementType::uint8_from_scale(0, 1.0));
    case onnx::TensorProto::INT8:
      return unit_scale(ElementType::int8_from_scale(0, 1.0));
    case onnx::TensorProto::INT32:
      return ElementType::int32_unit_scale();
    case onnx::TensorProto::INT64:
      return ElementType::int64();
    case onnx::TensorProto::BOOL:
      return ElementType::boolean();
    default:
      return std::nullopt;
  }
}

std::expected<ExternalModel, std::string> read_model(std::string_view bytes, std::size_t index,
                                                     onnx::ModelProto* inferred,
                                                     std::optional<std::uint64_t> batch_size,
                                                     bool keep_bytes) {
  if (auto onnx = parse_onnx(bytes))
    return read_onnx(std::move(*onnx), bytes, index, inferred, batch_size, keep_bytes);
  return read_tflite(bytes, index);
}

}  // namespace platform_sim::bridge
