// The partition of a model into native operators and sub-models, planned
// whole before the program is touched: what cannot be placed or split
// cleanly leaves the program to the whole-model sub-model.
#include "platform-sim/compiler/src/placement.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "platform-sim/compiler/src/placement_table.h"

namespace platform_sim::bridge {

namespace {

using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;

struct Step {
  // The nodes' positions in the graph: for a native step its node, then
  // the Relu or Clip folded into it, if any (whose result the step writes).
  std::vector<int> nodes;
  // A sub-model's copies of the nodes that compute its constant inputs.
  std::vector<int> pulled;
  std::optional<Placed> placed;
  // A sub-model's tensors.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

struct Plan {
  std::unordered_map<std::string, TensorFacts> facts;
  std::vector<Step> steps;
};

std::int64_t default_opset(const onnx::ModelProto& m) {
  for (const auto& o : m.opset_import())
    if (o.domain().empty() || o.domain() == "ai.onnx") return o.version();
  return 1;
}

bool holds_graph(const onnx::NodeProto& node) {
  for (const auto& a : node.attribute())
    if (a.has_g() || a.graphs_size() > 0) return true;
  return false;
}

std::uint64_t element_count(const TensorFacts& t) {
  std::uint64_t n = 1;
  for (std::uint64_t s : *t.sizes) n *= s;
  return n;
}

// The element types the sub-model route feeds and returns.
bool route_carries(int code) {
  switch (code) {
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::BOOL:
      return true;
    default:
      return false;
  }
}

void note_value(std::unordered_map<std::string, TensorFacts>& facts,
                const onnx::ValueInfoProto& v) {
  if (!v.type().has_tensor_type()) return;
  const auto& t = v.type().tensor_type();
  TensorFacts& f = facts[v.name()];
  f.onnx_type = t.elem_type();
  if (!t.has_shape()) return;
  std::vector<std::uint64_t> sizes;
  for (const auto& d : t.shape().dim()) {
    if (!d.has_dim_value() || d.dim_value() < 0) return;
    sizes.push_back(static_cast<std::uint64_t>(d.dim_value()));
  }
  f.sizes = std::move(sizes);
}

void note_constant(std::unordered_map<std::string, TensorFacts>& facts, const std::string& name,
                   const onnx::TensorProto& t) {
  TensorFacts& f = facts[name];
  f.onnx_type = t.data_type();
  f.sizes = std::vector<std::uint64_t>();
  for (std::int64_t d : t.dims()) f.sizes->push_back(static_cast<std::uint64_t>(d));
  f.constant = &t;
}

// Why a node cannot be native whatever its row says, if so. A constant
// input of no elements (an opset-11 Resize's roi, a scalar's shape) is
// read by the row alone; empty_operand refuses one the kind would read.
std::optional<std::string> unfit_tensors(const onnx::NodeProto& node, const Plan& plan) {
  if (node.output_size() == 0) return "it has no output";
  auto check = [&](const std::string& name, bool input) -> std::optional<std::string> {
    if (name.empty()) return std::nullopt;
    auto f = plan.facts.find(name);
    if (f == plan.facts.end() || !f->second.sizes)
      return fmt::format("tensor \"{}\" has no fixed size", name);
    if (!program_element_type(f->second))
      return fmt::format("tensor \"{}\" is of a type the program does not carry", name);
    if (element_count(f->second) == 0 && !(input && f->second.constant != nullptr))
      return fmt::format("tensor \"{}\" is empty", name);
    return std::nullopt;
  };
  for (const auto& name : node.input())
    if (auto why = check(name, true)) return why;
  for (const auto& name : node.output())
    if (auto why = check(name, false)) return why;
  return std::nullopt;
}

// An operand of the placed operator that holds no elements, if any.
std::optional<std::string> empty_operand(const onnx::NodeProto& node, const Placed& placed,
                                         const Plan& plan) {
  for (const Operand& o : placed.operands) {
    if (!o.input) continue;
    const std::string& name = node.input(static_cast<int>(*o.input));
    if (element_count(plan.facts.at(name)) == 0) return fmt::format("tensor \"{}\" is empty", name);
  }
  return std::nullopt;
}

// Folds a float Relu or Clip into the native Conv step before it, when the
// Conv's result is read by that node alone: the kind's clipping is the
// same requantisation of the computed result onto its own type that the
// node's Requantize applies (each value held within the bounds, NaN kept
// with its quiet bit set, -0.0 kept). It takes the place of the Conv's
// unbounded one, which only sets quiet bits the bounded one sets too: the
// bytes are the same, with one pass over the result spared. Whether it
// folded.
bool fold_into_conv(std::vector<Step>& steps, int n, const Placed& placed,
                    const onnx::GraphProto& g,
                    const std::unordered_map<std::string, std::size_t>& reads,
                    const std::unordered_set<std::string>& model_outputs) {
  const auto& node = g.node(n);
  const bool clamp =
      node.domain().empty() && (node.op_type() == "Relu" || node.op_type() == "Clip");
  if (!clamp || steps.empty() || !steps.back().placed || steps.back().nodes.size() != 1)
    return false;
  Step& before = steps.back();
  const auto& conv = g.node(before.nodes.front());
  if (!conv.domain().empty() || conv.op_type() != "Conv" || conv.output_size() != 1 ||
      node.input(0) != conv.output(0) || model_outputs.contains(conv.output(0)))
    return false;
  if (auto r = reads.find(conv.output(0)); r == reads.end() || r->second != 1) return false;
  if (before.placed->output_shape || !before.placed->stages.empty() ||
      !before.placed->more.empty() || placed.output_shape || !placed.stages.empty())
    return false;
  const std::vector<TensorIndex> none(3);
  const npu_ir::OperatorOption held = placed.make(none, TensorIndex{});
  const auto* requantize = held.get_if<npu_ir::op::Requantize>();
  const npu_ir::OperatorOption computed = before.placed->make(none, TensorIndex{});
  const auto* product = computed.get_if<npu_ir::op::Conv>();
  if (requantize == nullptr || product == nullptr || !product->clipping.is_unbounded())
    return false;
  before.placed->make = [make = std::move(before.placed->make), clipping = requantize->clipping](
                            std::span<const TensorIndex> i, TensorIndex out) {
    npu_ir::OperatorOption option = make(i, out);
    option.get_if<npu_ir::op::Conv>()->clipping = clipping;
    return option;
  };
  before.nodes.push_back(n);
  return true;
}

// A placed node writes each output it names, one operator per output (the
// outputs it leaves out come last).
bool writes_every_output(const onnx::NodeProto& node, const Placed& placed) {
  for (int i = 0; i < node.output_size(); ++i) {
    const bool written = static_cast<std::size_t>(i) <= placed.more.size();
    if (node.output(i).empty() == written) return false;
  }
  return static_cast<std::size_t>(node.output_size()) > placed.more.size();
}

// A group of nodes kept whole in one sub-model: ONNX Runtime fuses it
// into maths that no native kind computes (or runs it on the codes
// themselves), so splitting it only costs (several sub-models, no fusion)
// and can change its results.
struct Group {
  // The kinds of the groups it holds, in order of their first nodes.
  std::vector<std::string> kinds;
  std::string kind;
  std::string_view why;
  std::vector<int> nodes;
};

constexpr std::string_view kDynamicWhy =
    "ONNX Runtime fuses it with the MatMulInteger, Cast and Mul nodes it feeds, which no native "
    "kind computes as the same maths";
constexpr std::string_view kQdqWhy =
    "ONNX Runtime runs it as one integer operator, whose requantisation no native kind shares";
constexpr std::string_view kMovementWhy =
    "ONNX Runtime drops the DequantizeLinear and QuantizeLinear around it and moves the codes "
    "themselves";

// The groups of `g`'s nodes to keep whole: a DynamicQuantizeLinear with
// the MatMulIntegers it feeds, their Casts, the Muls by the scales and a
// constant bias's Add; a Conv, MatMul or Gemm whose operands are both
// dequantised and whose result (through a Relu or Clip) only
// QuantizeLinear reads; an Add or Mul, or a GlobalAveragePool,
// AveragePool, Softmax, Sigmoid or LeakyRelu, of per-tensor dequantised
// operands of one 8-bit type whose result only QuantizeLinear of that type
// reads (through a Relu those make redundant); a MaxPool or
// Flatten between a DequantizeLinear and QuantizeLinears of one
// quantisation. Groups that share a node are one group.
std::vector<Group> whole_groups(const onnx::GraphProto& g, const std::vector<bool>& folded,
                                const std::function<const TensorFacts*(const std::string&)>& lookup,
                                std::int64_t opset) {
  const int count = g.node_size();
  auto constant = [&](const std::string& name) {
    const TensorFacts* f = lookup(name);
    return f != nullptr && f->constant != nullptr;
  };
  std::unordered_map<std::string, std::vector<int>> readers;
  std::unordered_map<std::string, int> writer;
  for (int n = 0; n < count; ++n) {
    if (folded[static_cast<std::size_t>(n)]) continue;
    for (const auto& name : g.node(n).input())
      if (!name.empty()) readers[name].push_back(n);
    for (const auto& name : g.node(n).output())
      if (!name.empty()) writer.emplace(name, n);
  }
  std::unordered_set<std::string> graph_outputs;
  for (const auto& o : g.output()) graph_outputs.insert(o.name());
  const std::vector<int> none;
  auto read_by = [&](const std::string& name) -> const std::vector<int>& {
    auto it = readers.find(name);
    return it == readers.end() ? none : it->second;
  };
  auto is = [&](int n, std::string_view op) {
    return g.node(n).domain().empty() && g.node(n).op_type() == op;
  };
  // The other input of a two-input node, if `name` is one of them.
  auto other = [&](int n, const std::string& name) -> std::optional<std::string> {
    const auto& node = g.node(n);
    if (node.input_size() != 2) return std::nullopt;
    if (node.input(0) == name) return node.input(1);
    if (node.input(1) == name) return node.input(0);
    return std::nullopt;
  };

  // The quantisation a QuantizeLinear or DequantizeLinear states for its
  // 8-bit tensor `name` of the type the facts give, when it is per tensor.
  auto per_tensor = [&](int n, const std::string& name) -> std::optional<ElementType> {
    const TensorFacts* f = lookup(name);
    if (f == nullptr ||
        (f->onnx_type != onnx::TensorProto::UINT8 && f->onnx_type != onnx::TensorProto::INT8))
      return std::nullopt;
    auto type = stated_quantization(NodeView{g.node(n), opset, lookup}, f->onnx_type);
    return type ? std::optional(*type) : std::nullopt;
  };
  // An Add or Mul of two per-tensor dequantised operands, or a
  // GlobalAveragePool, AveragePool, Softmax, Sigmoid or LeakyRelu of one,
  // all of one 8-bit type, whose result only QuantizeLinear nodes of that
  // type read, per tensor, directly or through a Relu whose every reader's
  // zero point is its type's least code (so that the quantisation alone
  // clamps as the Relu does): ONNX Runtime runs these as one QLinear
  // operator (QLinearAdd, QLinearSoftmax...). The nodes with the operand
  // DequantizeLinears, or nothing.
  auto quantised_elementwise = [&](int n) -> std::optional<std::vector<int>> {
    const auto& node = g.node(n);
    const int operands = is(n, "Add") || is(n, "Mul") ? 2 : 1;
    if (node.input_size() != operands || node.output_size() != 1) return std::nullopt;
    std::vector<int> members{n};
    int code = onnx::TensorProto::UNDEFINED;
    for (const auto& name : node.input()) {
      auto w = writer.find(name);
      if (w == writer.end() || !is(w->second, "DequantizeLinear")) return std::nullopt;
      const auto& dq = g.node(w->second).input(0);
      const TensorFacts* f = lookup(dq);
      if (!per_tensor(w->second, dq) ||
          (code != onnx::TensorProto::UNDEFINED && f->onnx_type != code))
        return std::nullopt;
      code = f->onnx_type;
      members.push_back(w->second);
    }
    std::string out = node.output(0);
    bool relu = false;
    if (read_by(out).size() == 1 && !graph_outputs.contains(out) &&
        is(read_by(out).front(), "Relu")) {
      relu = true;
      members.push_back(read_by(out).front());
      out = g.node(members.back()).output(0);
    }
    const auto& quantisers = read_by(out);
    if (quantisers.empty() || graph_outputs.contains(out)) return std::nullopt;
    for (int q : quantisers) {
      if (!is(q, "QuantizeLinear") || g.node(q).input(0) != out) return std::nullopt;
      const TensorFacts* f = lookup(g.node(q).output(0));
      const auto type = per_tensor(q, g.node(q).output(0));
      if (!type || f->onnx_type != code) return std::nullopt;
      const std::int32_t least = code == onnx::TensorProto::UINT8 ? 0 : -128;
      if (relu && type->zero_point() != least) return std::nullopt;
      members.push_back(q);
    }
    return members;
  };

  // A MaxPool or Flatten of a per-tensor dequantised operand whose result
  // only QuantizeLinear nodes of the same quantisation read: ONNX Runtime
  // drops the pair and moves the codes themselves. The nodes with the
  // DequantizeLinear, or nothing.
  auto quantised_movement = [&](int n) -> std::optional<std::vector<int>> {
    const auto& node = g.node(n);
    if (node.input_size() != 1 || node.output_size() != 1) return std::nullopt;
    auto w = writer.find(node.input(0));
    if (w == writer.end() || !is(w->second, "DequantizeLinear")) return std::nullopt;
    const auto stated = per_tensor(w->second, g.node(w->second).input(0));
    const auto& out = node.output(0);
    const auto& quantisers = read_by(out);
    if (!stated || quantisers.empty() || graph_outputs.contains(out)) return std::nullopt;
    std::vector<int> members{n, w->second};
    for (int q : quantisers) {
      if (!is(q, "QuantizeLinear") || per_tensor(q, g.node(q).output(0)) != stated)
        return std::nullopt;
      members.push_back(q);
    }
    return members;
  };

  std::vector<int> parent(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) parent[static_cast<std::size_t>(n)] = n;
  std::function<int(int)> root = [&](int n) {
    auto& p = parent[static_cast<std::size_t>(n)];
    return p == n ? n : p = root(p);
  };
  std::vector<bool> grouped(static_cast<std::size_t>(count), false);
  std::map<int, std::string> seeds;
  auto join = [&](int seed, int n) {
    grouped[static_cast<std::size_t>(seed)] = grouped[static_cast<std::size_t>(n)] = true;
    parent[static_cast<std::size_t>(root(n))] = root(seed);
  };

  // The product groups: their seed, operand DequantizeLinears and
  // result QuantizeLinears.
  struct Product {
    int seed;
    std::vector<int> operands, quantisers;
  };
  std::vector<Product> products;

  for (int n = 0; n < count; ++n) {
    if (folded[static_cast<std::size_t>(n)]) continue;
    const auto& node = g.node(n);
    if (is(n, "DynamicQuantizeLinear") && node.output_size() >= 2 && !node.output(0).empty()) {
      std::unordered_set<std::string> scales{node.output(1)};
      for (int s : read_by(node.output(1))) {
        auto o = other(s, node.output(1));
        if (!is(s, "Mul") || !o || !constant(*o)) continue;
        join(n, s);
        scales.insert(g.node(s).output(0));
      }
      for (int mm : read_by(node.output(0))) {
        if (!is(mm, "MatMulInteger") || g.node(mm).input(0) != node.output(0)) continue;
        join(n, mm);
        for (int c : read_by(g.node(mm).output(0))) {
          if (!is(c, "Cast")) continue;
          join(n, c);
          for (int m : read_by(g.node(c).output(0))) {
            auto o = other(m, g.node(c).output(0));
            if (!is(m, "Mul") || !o || !(scales.contains(*o) || constant(*o))) continue;
            join(n, m);
            for (int a : read_by(g.node(m).output(0))) {
              auto bias = other(a, g.node(m).output(0));
              if (is(a, "Add") && bias && constant(*bias)) join(n, a);
            }
          }
        }
      }
      if (grouped[static_cast<std::size_t>(n)]) seeds.emplace(n, "DynamicQuantizeLinear");
      continue;
    }
    if (is(n, "Add") || is(n, "Mul") || is(n, "GlobalAveragePool") || is(n, "AveragePool") ||
        is(n, "Softmax") || is(n, "Sigmoid") || is(n, "LeakyRelu")) {
      if (auto members = quantised_elementwise(n)) {
        for (int m : *members) join(n, m);
        seeds.emplace(n, "quantised " + node.op_type());
      }
      continue;
    }
    if (is(n, "MaxPool") || is(n, "Flatten")) {
      if (auto members = quantised_movement(n)) {
        for (int m : *members) join(n, m);
        seeds.emplace(n, "quantised " + node.op_type());
      }
      continue;
    }
    const bool product = is(n, "Conv") || is(n, "MatMul") || is(n, "Gemm");
    if (!product || node.input_size() < 2) continue;
    auto dequantised = [&](int i) -> std::optional<int> {
      if (node.input_size() <= i) return std::nullopt;
      auto w = writer.find(node.input(i));
      if (w == writer.end() || !is(w->second, "DequantizeLinear")) return std::nullopt;
      return w->second;
    };
    const auto a = dequantised(0), b = dequantised(1);
    if (!a || !b) continue;
    std::vector<int> chain{n};
    std::string out = node.output(0);
    if (read_by(out).size() == 1 && !graph_outputs.contains(out)) {
      const int r = read_by(out).front();
      if (is(r, "Relu") || is(r, "Clip")) {
        chain.push_back(r);
        out = g.node(r).output(0);
      }
    }
    const auto& quantisers = read_by(out);
    if (quantisers.empty() || graph_outputs.contains(out) ||
        !std::ranges::all_of(quantisers, [&](int q) { return is(q, "QuantizeLinear"); }))
      continue;
    join(n, *a);
    join(n, *b);
    if (auto bias = dequantised(2)) join(n, *bias);
    for (int c : chain) join(n, c);
    for (int q : quantisers) join(n, q);
    seeds.emplace(n, "quantised " + node.op_type());
    products.push_back({n, {*a, *b}, quantisers});
  }

  // ONNX Runtime fuses a product of s8 codes only as it turns each s8
  // QuantizeLinear and DequantizeLinear pair around it into u8: with the
  // pair cut at a sub-model's edge it runs the product in float and
  // quantises it to other codes. A product group keeps the pairs' other
  // halves that no group holds (the quantisation of its s8 operands, the
  // dequantisation of its s8 result).
  auto int8 = [&](const std::string& name) {
    const TensorFacts* f = lookup(name);
    return f != nullptr && f->onnx_type == onnx::TensorProto::INT8;
  };
  for (const auto& p : products) {
    for (int dq : p.operands) {
      const auto& codes = g.node(dq).input(0);
      auto w = writer.find(codes);
      if (int8(codes) && w != writer.end() && is(w->second, "QuantizeLinear") &&
          !grouped[static_cast<std::size_t>(w->second)])
        join(p.seed, w->second);
    }
    for (int q : p.quantisers) {
      const auto& codes = g.node(q).output(0);
      if (!int8(codes)) continue;
      for (int dq : read_by(codes))
        if (is(dq, "DequantizeLinear") && g.node(dq).input(0) == codes &&
            !grouped[static_cast<std::size_t>(dq)])
          join(p.seed, dq);
    }
  }

  std::map<int, Group> by_root;
  for (const auto& [seed, kind] : seeds) {
    auto& kinds = by_root[root(seed)].kinds;
    if (std::ranges::find(kinds, kind) == kinds.end()) kinds.push_back(kind);
  }
  for (int n = 0; n < count; ++n)
    if (grouped[static_cast<std::size_t>(n)]) by_root[root(n)].nodes.push_back(n);
  std::vector<Group> out;
  for (auto& [r, group] : by_root) out.push_back(std::move(group));
  return out;
}

// The group's name and why from its kinds: "quantised Conv" and
// "quantised Add" make "quantised Conv and Add".
void name_group(Group& group) {
  constexpr std::string_view prefix = "quantised ";
  group.kind.clear();
  for (std::size_t k = 0; k < group.kinds.size(); ++k) {
    std::string_view kind = group.kinds[k];
    if (k > 0) {
      group.kind += k + 1 == group.kinds.size() ? " and " : ", ";
      if (kind.starts_with(prefix) && group.kinds[k - 1].starts_with(prefix))
        kind.remove_prefix(prefix.size());
    }
    group.kind += kind;
  }
  const std::string& first = group.kinds.front();
  group.why = first == "DynamicQuantizeLinear"                               ? kDynamicWhy
              : first == "quantised MaxPool" || first == "quantised Flatten" ? kMovementWhy
                                                                             : kQdqWhy;
}

// The groups as one order of the graph can keep each together: groups
// that read each other's results (a residual block's convolutions and its
// Add, which reads both the block's input and its last convolution) are
// one group; a group that another node both reads and is read by (through
// other groups or not) is dropped, with the groups between them, and its
// nodes are placed one by one.
std::vector<Group> settled_groups(const onnx::GraphProto& g, std::vector<Group> groups) {
  std::ranges::sort(groups, {}, [](const Group& group) { return group.nodes.front(); });
  const auto count = static_cast<std::size_t>(g.node_size());
  // Units: a group's index, or a node apart from the groups after them.
  std::vector<std::size_t> unit(count);
  for (std::size_t n = 0; n < count; ++n) unit[n] = groups.size() + n;
  for (std::size_t k = 0; k < groups.size(); ++k)
    for (int n : groups[k].nodes) unit[static_cast<std::size_t>(n)] = k;
  const std::size_t units = groups.size() + count;
  std::unordered_map<std::string, std::size_t> writer;
  for (std::size_t n = 0; n < count; ++n)
    for (const auto& name : g.node(static_cast<int>(n)).output())
      if (!name.empty()) writer.emplace(name, n);
  std::vector<std::vector<std::size_t>> next(units), previous(units);
  for (std::size_t n = 0; n < count; ++n)
    for (const auto& name : g.node(static_cast<int>(n)).input()) {
      auto w = writer.find(name);
      if (w == writer.end() || unit[w->second] == unit[n]) continue;
      next[unit[w->second]].push_back(unit[n]);
      previous[unit[n]].push_back(unit[w->second]);
    }
  // The strongly connected units (Kosaraju's two passes, without
  // recursion: a model's chains can be long).
  std::vector<std::size_t> finished;
  std::vector<bool> seen(units, false);
  for (std::size_t start = 0; start < units; ++start) {
    if (seen[start]) continue;
    seen[start] = true;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
    while (!stack.empty()) {
      auto& [u, i] = stack.back();
      if (i < next[u].size()) {
        const std::size_t v = next[u][i++];
        if (!seen[v]) {
          seen[v] = true;
          stack.emplace_back(v, 0);
        }
        continue;
      }
      finished.push_back(u);
      stack.pop_back();
    }
  }
  std::vector<std::size_t> component(units, units);
  for (auto u = finished.rbegin(); u != finished.rend(); ++u) {
    if (component[*u] != units) continue;
    std::vector<std::size_t> todo{*u};
    component[*u] = *u;
    while (!todo.empty()) {
      const std::size_t v = todo.back();
      todo.pop_back();
      for (std::size_t w : previous[v])
        if (component[w] == units) {
          component[w] = *u;
          todo.push_back(w);
        }
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t u = 0; u < units; ++u) members[component[u]].push_back(u);
  std::vector<Group> out;
  for (auto& [c, us] : members) {
    if (us.front() >= groups.size()) continue;
    // Only groups.
    if (us.back() < groups.size()) {
      Group merged = std::move(groups[us.front()]);
      for (std::size_t k = 1; k < us.size(); ++k) {
        Group& other = groups[us[k]];
        merged.nodes.insert(merged.nodes.end(), other.nodes.begin(), other.nodes.end());
        for (auto& kind : other.kinds)
          if (std::ranges::find(merged.kinds, kind) == merged.kinds.end())
            merged.kinds.push_back(std::move(kind));
      }
      std::ranges::sort(merged.nodes);
      name_group(merged);
      out.push_back(std::move(merged));
    }
  }
  std::ranges::sort(out, {}, [](const Group& group) { return group.nodes.front(); });
  return out;
}

// The nodes in an order that keeps each group's nodes together (the
// model's order where it can), if there is one.
std::optional<std::vector<int>> grouped_order(const onnx::GraphProto& g,
                                              const std::vector<Group>& groups) {
  const auto count = static_cast<std::size_t>(g.node_size());
  std::vector<int> model_order(count);
  for (std::size_t n = 0; n < count; ++n) model_order[n] = static_cast<int>(n);
  if (groups.empty()) return model_order;
  // Each node's unit: its group's first node, or itself.
  std::vector<int> unit(model_order);
  std::map<int, const std::vector<int>*> members;
  for (const Group& group : groups) {
    for (int n : group.nodes) unit[static_cast<std::size_t>(n)] = group.nodes.front();
    members[group.nodes.front()] = &group.nodes;
  }
  std::unordered_map<std::string, int> writer;
  for (std::size_t n = 0; n < count; ++n)
    for (const auto& name : g.node(static_cast<int>(n)).output())
      if (!name.empty()) writer.emplace(name, static_cast<int>(n));
  std::map<int, std::set<int>> after;
  std::map<int, std::size_t> waiting;
  for (std::size_t n = 0; n < count; ++n) {
    const int u = unit[n];
    waiting.try_emplace(u, 0);
    for (const auto& name : g.node(static_cast<int>(n)).input()) {
      auto w = writer.find(name);
      if (w == writer.end()) continue;
      const int from = unit[static_cast<std::size_t>(w->second)];
      if (from != u && after[from].insert(u).second) ++waiting[u];
    }
  }
  std::set<int> ready;
  for (const auto& [u, k] : waiting)
    if (k == 0) ready.insert(u);
  std::vector<int> order;
  while (!ready.empty()) {
    const int u = *ready.begin();
    ready.erase(ready.begin());
    if (auto m = members.find(u); m != members.end())
      order.insert(order.end(), m->second->begin(), m->second->end());
    else
      order.push_back(u);
    for (int v : after[u])
      if (--waiting[v] == 0) ready.insert(v);
  }
  if (order.size() != count) return std::nullopt;
  return order;
}

// The whole plan, or why the model runs as one sub-model.
std::expected<Plan, std::string> plan_model(const onnx::ModelProto& m, PlacementReport& report) {
  const auto& g = m.graph();
  Plan plan;
  auto& facts = plan.facts;
  for (const auto& v : g.input()) note_value(facts, v);
  for (const auto& v : g.value_info()) note_value(facts, v);
  for (const auto& v : g.output()) note_value(facts, v);
  for (const auto& t : g.initializer()) note_constant(facts, t.name(), t);

  std::vector<bool> folded(static_cast<std::size_t>(g.node_size()), false);
  std::unordered_set<std::string> known;
  for (const auto& v : g.input()) known.insert(v.name());
  for (const auto& t : g.initializer()) known.insert(t.name());
  for (int n = 0; n < g.node_size(); ++n) {
    const auto& node = g.node(n);
    if (holds_graph(node))
      return std::unexpected(fmt::format("{} holds a sub-graph", node.op_type()));
    for (const auto& name : node.input())
      if (!name.empty() && !known.contains(name))
        return std::unexpected("its nodes are not in topological order");
    for (const auto& name : node.output()) known.insert(name);
    // A Constant's value is a constant of the program (or an initialiser of
    // each sub-model reading it).
    if (node.op_type() == "Constant" && node.domain().empty() && node.attribute_size() == 1 &&
        node.attribute(0).name() == "value" && node.output_size() == 1) {
      note_constant(facts, node.output(0), node.attribute(0).t());
      folded[static_cast<std::size_t>(n)] = true;
    }
  }

  // The quantisations the model states for its 8-bit tensors.
  const std::int64_t opset = default_opset(m);
  auto lookup = [&facts](const std::string& name) -> const TensorFacts* {
    auto f = facts.find(name);
    return f == facts.end() ? nullptr : &f->second;
  };
  std::unordered_map<std::string, std::optional<ElementType>> stated;
  for (const auto& node : g.node()) {
    if (!node.domain().empty()) continue;
    // Each stated tensor with the position of its scale.
    std::vector<std::pair<std::string, std::size_t>> statements;
    const std::string& op = node.op_type();
    if (op == "QuantizeLinear" && node.input_size() >= 2) statements = {{node.output(0), 1}};
    if (op == "DequantizeLinear" && node.input_size() >= 2) statements = {{node.input(0), 1}};
    if (op == "QLinearMatMul" && node.input_size() == 8)
      statements = {{node.input(0), 1}, {node.input(3), 4}, {node.output(0), 6}};
    if (op == "QLinearConv" && node.input_size() >= 8)
      statements = {{node.input(0), 1}, {node.input(3), 4}, {node.output(0), 6}};
    for (const auto& [name, scale_at] : statements) {
      const TensorFacts* f = lookup(name);
      if (f == nullptr) continue;
      auto type = stated_quantization(NodeView{node, opset, lookup}, f->onnx_type, scale_at);
      auto [it, first] = stated.try_emplace(name, type ? std::optional(*type) : std::nullopt);
      if (!first && it->second != (type ? std::optional(*type) : std::nullopt)) it->second.reset();
    }
  }
  for (auto& [name, type] : stated)
    if (type) facts[name].quantized = type;

  std::vector<Group> groups = settled_groups(g, whole_groups(g, folded, lookup, opset));
  auto grouped = grouped_order(g, groups);
  if (!grouped) groups.clear();
  std::vector<int> order = grouped ? std::move(*grouped) : grouped_order(g, {}).value();
  std::unordered_map<int, const Group*> group_of;
  for (const Group& group : groups)
    for (int n : group.nodes) group_of.emplace(n, &group);

  // How many times each tensor is read.
  std::unordered_map<std::string, std::size_t> reads;
  for (int n = 0; n < g.node_size(); ++n)
    if (!folded[static_cast<std::size_t>(n)])
      for (const auto& name : g.node(n).input())
        if (!name.empty()) ++reads[name];
  std::unordered_set<std::string> model_outputs;
  for (const auto& o : g.output()) model_outputs.insert(o.name());

  // Node by node: native, or into the current run of sub-model nodes.
  for (int n : order) {
    if (folded[static_cast<std::size_t>(n)]) continue;
    const auto& node = g.node(n);
    Placement placed = std::unexpected(std::string());
    if (auto why = unfit_tensors(node, plan)) {
      placed = std::unexpected(std::move(*why));
    } else {
      placed = place_node(NodeView{node, opset, lookup});
      if (placed && !writes_every_output(node, *placed))
        placed = std::unexpected(std::string("it has several outputs"));
      if (placed)
        if (auto why = empty_operand(node, *placed, plan)) placed = std::unexpected(*why);
    }
    if (auto group = group_of.find(n); placed && group != group_of.end())
      placed = std::unexpected(fmt::format("kept whole in a {} group", group->second->kind));
    if (placed) {
      ++report.native;
      if (placed->bound) ++report.bounded_rows[{node.op_type(), std::string(*placed->bound)}];
      if (fold_into_conv(plan.steps, n, *placed, g, reads, model_outputs)) continue;
      plan.steps.push_back({{n}, {}, std::move(*placed), {}, {}});
      continue;
    }
    ++report.sub_model_reasons[{node.op_type(), placed.error()}];
    if (plan.steps.empty() || plan.steps.back().placed) plan.steps.push_back({});
    plan.steps.back().nodes.push_back(n);
  }
  if (report.native == 0) return std::unexpected("no node is placed natively");

  // Each run's inputs and outputs; a run nothing reads is left out.
  std::unordered_map<std::string, std::size_t> producer;
  for (std::size_t s = 0; s < plan.steps.size(); ++s)
    for (int n : plan.steps[s].nodes)
      for (const auto& name : g.node(n).output())
        if (!name.empty()) producer[name] = s;
  std::unordered_map<std::string, std::set<std::size_t>> readers;
  for (std::size_t s = 0; s < plan.steps.size(); ++s)
    for (int n : plan.steps[s].nodes)
      for (const auto& name : g.node(n).input()) readers[name].insert(s);
  std::set<std::string> graph_outputs;
  for (const auto& o : g.output()) {
    if (!producer.contains(o.name()))
      return std::unexpected(fmt::format("output \"{}\" is no node's result", o.name()));
    if (!graph_outputs.insert(o.name()).second)
      return std::unexpected(fmt::format("output \"{}\" is listed twice", o.name()));
  }
  auto boundary = [&](const std::string& name) -> std::expected<void, std::string> {
    const TensorFacts* f = lookup(name);
    if (f == nullptr || !f->sizes)
      return std::unexpected(
          fmt::format("tensor \"{}\" between a sub-model and the rest keeps no fixed size", name));
    if (!route_carries(f->onnx_type))
      return std::unexpected(
          fmt::format("tensor \"{}\" between a sub-model and the rest is of a type the "
                      "sub-model route does not carry",
                      name));
    return {};
  };
  // The tensors computed from constants alone (and no random source): a
  // sub-model reading one computes it itself, from the same constants, so
  // that ONNX Runtime sees a constant wherever the whole model has one (a
  // cubic Resize's scales, a Reshape's shape) and never a run-time input in
  // its place.
  std::unordered_map<std::string, int> writer;
  std::unordered_set<std::string> from_constants;
  for (int n = 0; n < g.node_size(); ++n) {
    const auto& node = g.node(n);
    for (const auto& name : node.output())
      if (!name.empty()) writer.emplace(name, n);
    const bool random = node.op_type().starts_with("Random") || node.op_type() == "Multinomial" ||
                        node.op_type() == "Bernoulli" || node.op_type() == "Dropout";
    if (folded[static_cast<std::size_t>(n)] || random || !node.domain().empty() ||
        node.input_size() == 0)
      continue;
    const bool constant = std::ranges::all_of(node.input(), [&](const std::string& name) {
      if (name.empty() || from_constants.contains(name)) return true;
      const TensorFacts* f = lookup(name);
      return f != nullptr && f->constant != nullptr;
    });
    if (!constant) continue;
    for (const auto& name : node.output())
      if (!name.empty()) from_constants.insert(name);
  }
  auto pull = [&](Step& step, const std::string& name) {
    std::set<int> nodes(step.pulled.begin(), step.pulled.end());
    std::vector<std::string> todo{name};
    while (!todo.empty()) {
      const int n = writer.at(todo.back());
      todo.pop_back();
      if (std::ranges::find(step.nodes, n) != step.nodes.end() || !nodes.insert(n).second) continue;
      for (const auto& input : g.node(n).input())
        if (from_constants.contains(input)) todo.push_back(input);
    }
    step.pulled.assign(nodes.begin(), nodes.end());
  };

  std::vector<Step> kept;
  for (std::size_t s = 0; s < plan.steps.size(); ++s) {
    Step& step = plan.steps[s];
    if (step.placed) {
      kept.push_back(std::move(step));
      continue;
    }
    std::set<std::string> inputs_seen;
    for (int n : step.nodes) {
      for (const auto& name : g.node(n).input()) {
        if (name.empty() || inputs_seen.contains(name)) continue;
        auto p = producer.find(name);
        if (p != producer.end() && p->second == s) continue;
        inputs_seen.insert(name);
        if (lookup(name) != nullptr && lookup(name)->constant != nullptr) continue;
        if (from_constants.contains(name)) {
          pull(step, name);
          continue;
        }
        TRY(boundary(name));
        step.inputs.push_back(name);
      }
      for (const auto& name : g.node(n).output()) {
        if (name.empty()) continue;
        const auto& r = readers[name];
        const bool read_later =
            std::any_of(r.begin(), r.end(), [s](std::size_t t) { return t != s; });
        if (!read_later && !graph_outputs.contains(name)) continue;
        TRY(boundary(name));
        step.outputs.push_back(name);
      }
    }
    if (!step.outputs.empty()) kept.push_back(std::move(step));
  }
  // A native step computed from constants that now only sub-models read
  // (through their own copies) is left out.
  std::unordered_set<std::string> read;
  for (const auto& o : g.output()) read.insert(o.name());
  for (auto step = kept.rbegin(); step != kept.rend(); ++step) {
    const auto& first = g.node(step->nodes.front());
    const auto& last = g.node(step->nodes.back());
    const bool unread = step->placed && from_constants.contains(last.output(0)) &&
                        std::ranges::none_of(last.output(), [&](const std::string& name) {
                          return read.contains(name);
                        });
    if (unread) {
      step->nodes.clear();
      --report.native;
      ++report.sub_model_reasons[{first.op_type(),
                                  "computed from constants in the sub-models "
                                  "that read it"}];
      continue;
    }
    if (!step->placed) {
      read.insert(step->inputs.begin(), step->inputs.end());
      continue;
    }
    for (const auto& name : first.input()) read.insert(name);
  }
  std::erase_if(kept, [](const Step& step) { return step.nodes.empty(); });
  plan.steps = std::move(kept);
  for (const Group& group : groups) {
    auto& [count, nodes] = report.kept_groups[{group.kind, std::string(group.why)}];
    ++count;
    nodes += group.nodes.size();
  }
  return plan;
}

ProgramTensor program_tensor(const std::string& name, const TensorFacts& f) {
  return {name, *f.sizes, *program_element_type(f)};
}

Tensor constant_tensor(const std::string& name, const TensorFacts& f) {
  const ElementType type = *program_element_type(f);
  const onnx::TensorProto& c = *f.constant;
  std::vector<std::byte> bytes;
  const std::uint64_t count = element_count(f);
  const std::uint64_t width = type.kind() == npu_ir_common::ElementKind::Float32 ? 4
                              : type.kind() == npu_ir_common::ElementKind::Int64 ? 8
                              : type.kind() == npu_ir_common::ElementKind::Int32 ? 4
                                                                                 : 1;
  if (c.has_raw_data()) {
    const auto* p = reinterpret_cast<const std::byte*>(c.raw_data().data());
    bytes.assign(p, p + c.raw_data().size());
  } else {
    auto put = [&](auto v, std::uint64_t w) {
      const auto* p = reinterpret_cast<const std::byte*>(&v);
      bytes.insert(bytes.end(), p, p + w);
    };
    for (float v : c.float_data()) put(v, 4);
    for (std::int64_t v : c.int64_data()) put(v, 8);
    for (std::int32_t v : c.int32_data()) {
      if (width == 4)
        put(v, 4);
      else
        put(static_cast<std::uint8_t>(v), 1);
    }
  }
  bytes.resize(count * width, std::byte{0});
  auto t = Tensor::create(npu_ir_common::UnlabeledShape{*f.sizes}, type,
                          npu_ir_common::Buffer::copy_bytes(bytes));
  if (!t) npu_utils::invariant_failed("a constant fits its bytes");
  t->set_name(name);
  return std::move(*t);
}

void set_value_info(onnx::ValueInfoProto& v, const std::string& name, const TensorFacts& f) {
  v.set_name(name);
  auto* t = v.mutable_type()->mutable_tensor_type();
  t->set_elem_type(f.onnx_type);
  auto* shape = t->mutable_shape();
  for (std::uint64_t s : *f.sizes) shape->add_dim()->set_dim_value(static_cast<std::int64_t>(s));
}

std::vector<std::uint8_t> sub_model_bytes(const onnx::ModelProto& m, const Plan& plan,
                                          const Step& step, const std::string& name) {
  onnx::ModelProto sub;
  // Initialisers need not be listed as inputs from IR version 4 on.
  sub.set_ir_version(std::max<std::int64_t>(m.ir_version(), 4));
  *sub.mutable_opset_import() = m.opset_import();
  *sub.mutable_functions() = m.functions();
  sub.set_producer_name("oskavel-compiler-bridge");
  auto* g = sub.mutable_graph();
  g->set_name(name);
  std::set<std::string> constants;
  // The step's own nodes and the copies, in the model's order.
  std::vector<int> nodes = step.pulled;
  nodes.insert(nodes.end(), step.nodes.begin(), step.nodes.end());
  std::ranges::sort(nodes);
  for (int n : nodes) {
    const auto& node = m.graph().node(n);
    *g->add_node() = node;
    for (const auto& input : node.input()) {
      auto f = plan.facts.find(input);
      if (input.empty() || f == plan.facts.end() || f->second.constant == nullptr) continue;
      if (!constants.insert(input).second) continue;
      auto* init = g->add_initializer();
      *init = *f->second.constant;
      init->set_name(input);
    }
  }
  for (const auto& input : step.inputs)
    set_value_info(*g->add_input(), input, plan.facts.at(input));
  for (const auto& output : step.outputs)
    set_value_info(*g->add_output(), output, plan.facts.at(output));
  const std::string bytes = sub.SerializeAsString();
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::expected<Strategy, std::string> strategy_from_environment() {
  const char* v = std::getenv("OSKAVEL_SIM_PLACEMENT");
  const std::string text = v != nullptr ? v : "";
  if (text.empty() || text == "native") return Strategy::Native;
  if (text == "submodel") return Strategy::SubModel;
  return std::unexpected(fmt::format(
      "OSKAVEL_SIM_PLACEMENT=\"{}\" names no placement strategy (native or submodel)", text));
}

PlacementReport add_placed_model(ProgramBuilder& builder, const ExternalModel& model,
                                 const onnx::ModelProto& inferred, const SubModelCheck& check,
                                 std::string_view bytes) {
  PlacementReport report;
  report.nodes = static_cast<std::size_t>(inferred.graph().node_size());
  auto plan = plan_model(inferred, report);
  // Each sub-model's bytes, made (and checked) before the program is
  // touched.
  std::vector<std::vector<std::uint8_t>> sub_models;
  for (std::size_t s = 0; plan && s < plan->steps.size(); ++s) {
    const Step& step = plan->steps[s];
    if (step.placed) continue;
    const std::string name = fmt::format("{}/part{}", model.name, sub_models.size());
    sub_models.push_back(sub_model_bytes(inferred, *plan, step, name));
    if (!check) continue;
    if (auto why = check(sub_models.back())) {
      const auto& first = inferred.graph().node(step.nodes.front());
      plan = std::unexpected(fmt::format(
          "ONNX Runtime cannot load its sub-model {} ({} node(s), the first {} \"{}\"): {}", name,
          step.nodes.size(), first.op_type(), first.name().empty() ? first.output(0) : first.name(),
          *why));
    }
  }
  if (!plan) {
    report.native = 0;
    report.sub_models = 1;
    report.bounded_rows.clear();
    report.kept_groups.clear();
    report.whole_model = plan.error();
    if (model.model.empty() && !bytes.empty()) {
      ExternalModel whole = model;
      whole.model.assign(bytes.begin(), bytes.end());
      builder.add_external_model(std::move(whole));
    } else {
      builder.add_external_model(model);
    }
    return report;
  }
  const auto& g = inferred.graph();
  std::unordered_map<std::string, TensorIndex> index;
  std::vector<TensorIndex> inputs;
  std::vector<std::string> input_names;
  for (const auto& v : g.input()) {
    const TensorFacts& f = plan->facts.at(v.name());
    if (f.constant != nullptr) continue;
    inputs.push_back(builder.add_input(program_tensor(v.name(), f)));
    input_names.push_back(v.name());
  }
  const auto copies = builder.through_device(inputs);
  for (std::size_t i = 0; i < copies.size(); ++i) index[input_names[i]] = copies[i];
  // The device's copies have shapes of the device (tagged axes); native
  // operators read each as a plain tensor of the same bytes.
  std::unordered_map<std::string, TensorIndex> plain;
  auto native_operand = [&](const std::string& name) -> std::optional<TensorIndex> {
    if (!builder.has_npu_step() ||
        std::find(input_names.begin(), input_names.end(), name) == input_names.end())
      return std::nullopt;
    auto it = plain.find(name);
    if (it != plain.end()) return it->second;
    const TensorIndex t =
        builder.add_intermediate(program_tensor(name + "/plain", plan->facts.at(name)));
    builder.add_operator(name + "/plain", npu_ir::op::Reshape{index.at(name), t});
    plain.emplace(name, t);
    return t;
  };
  auto operand = [&](const std::string& name) {
    auto it = index.find(name);
    if (it != index.end()) return it->second;
    const TensorIndex t = builder.add_constant(constant_tensor(name, plan->facts.at(name)));
    index.emplace(name, t);
    return t;
  };
  auto result = [&](const std::string& name) {
    const TensorIndex t = builder.add_intermediate(program_tensor(name, plan->facts.at(name)));
    index[name] = t;
    return t;
  };
  for (const Step& step : plan->steps) {
    if (step.placed) {
      const auto& node = g.node(step.nodes.front());
      const std::string name = node.name().empty()
                                   ? fmt::format("{}#{}", node.op_type(), step.nodes.front())
                                   : node.name();
      std::vector<TensorIndex> operands;
      for (const Operand& o : step.placed->operands) {
        if (!o.input) {
          operands.push_back(builder.add_constant(*o.constant));
          continue;
        }
        const std::string& input = node.input(static_cast<int>(*o.input));
        const TensorFacts& f = plan->facts.at(input);
        if (o.shape && f.constant != nullptr) {
          // Written with the kind's labels, for this operator alone.
          Tensor c = constant_tensor(input + "/" + name, f);
          c.set_shape(*o.shape);
          operands.push_back(builder.add_constant(std::move(c)));
          continue;
        }
        TensorIndex t = native_operand(input).value_or(operand(input));
        if (o.shape) {
          const TensorIndex labeled =
              builder.add_intermediate(input + "/" + name, *o.shape, *program_element_type(f));
          builder.add_operator(input + "/" + name, npu_ir::op::Reshape{t, labeled});
          t = labeled;
        }
        operands.push_back(t);
      }
      // A folded Relu's or Clip's result is the step's.
      const std::string& written = g.node(step.nodes.back()).output(0);
      const auto out_type = *program_element_type(plan->facts.at(written));
      for (std::size_t k = 0; k < step.placed->stages.size(); ++k) {
        const Placed::Stage& stage = step.placed->stages[k];
        const std::string stage_name = fmt::format("{}/{}", name, k);
        const TensorIndex t = builder.add_intermediate(stage_name, stage.shape, out_type);
        builder.add_operator(stage_name, stage.make(operands, t));
        operands.push_back(t);
      }
      const TensorIndex out = result(written);
      if (step.placed->output_shape) {
        const TensorFacts& f = plan->facts.at(written);
        const TensorIndex labeled = builder.add_intermediate(
            written + "/" + name, *step.placed->output_shape, *program_element_type(f));
        builder.add_operator(name, step.placed->make(operands, labeled));
        builder.add_operator(written + "/plain", npu_ir::op::Reshape{labeled, out});
      } else {
        builder.add_operator(name, step.placed->make(operands, out));
      }
      for (std::size_t k = 0; k < step.placed->more.size(); ++k) {
        const std::string& output = node.output(static_cast<int>(k + 1));
        builder.add_operator(fmt::format("{}/{}", name, k + 1),
                             step.placed->more[k](operands, result(output)));
      }
      continue;
    }
    const std::size_t part = report.sub_models++;
    const std::string name = fmt::format("{}/part{}", model.name, part);
    std::vector<TensorIndex> in, out;
    for (const auto& t : step.inputs) in.push_back(operand(t));
    for (const auto& t : step.outputs) out.push_back(result(t));
    const TensorIndex bytes = builder.add_model_bytes(name, std::move(sub_models[part]));
    builder.add_operator(name, npu_ir::op::OnnxRuntime{in, out, bytes, name, {}});
  }
  for (const auto& o : g.output()) builder.add_output(index.at(o.name()));
  return report;
}

}  // namespace platform_sim::bridge
