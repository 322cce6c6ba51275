// Model validation: the graph's names, definitions, order, domains and
// versions, checked on the model as given, before folding, shape inference
// or placement read it.
#include "platform-sim/compiler/src/model_validation.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace platform_sim::bridge {

namespace {

// The domains whose operators ONNX Runtime serves (ONNX's own, its machine-
// learning and training sets, and ONNX Runtime's contributed ones).
constexpr std::string_view kKnownDomains[] = {
    "",
    "ai.onnx",
    "ai.onnx.ml",
    "ai.onnx.preview.training",
    "ai.onnx.training",
    "com.microsoft",
    "com.microsoft.nchwc",
    "com.microsoft.experimental",
};

bool default_domain(std::string_view domain) {
  return domain.empty() || domain == "ai.onnx";
}

std::string node_label(const onnx::NodeProto& node, int index) {
  if (node.name().empty()) return fmt::format("node {} ({})", index, node.op_type());
  return fmt::format("node {} ({} \"{}\")", index, node.op_type(), node.name());
}

std::optional<std::string> version_refusal(const onnx::ModelProto& m, std::size_t index) {
  if (m.ir_version() > kLatestIrVersion)
    return fmt::format("model {} has IR version {}; the compiler reads IR versions up to {}", index,
                       m.ir_version(), kLatestIrVersion);
  if (m.ir_version() < 0)
    return fmt::format("model {} has IR version {}, which does not exist", index, m.ir_version());
  for (const auto& o : m.opset_import()) {
    if (!default_domain(o.domain())) continue;
    if (o.version() > kLatestOpset)
      return fmt::format(
          "model {} imports ONNX operator set {}; the compiler reads models of operator sets up "
          "to {}",
          index, o.version(), kLatestOpset);
    if (o.version() < 1)
      return fmt::format(
          "model {} imports ONNX operator set {}, which does not exist (the first is 1)", index,
          o.version());
  }
  return std::nullopt;
}

// Where each name of the graph is defined: an input, an initialiser (an
// input of that name declares it), or a node's output.
struct Definitions {
  std::unordered_map<std::string, std::string> where;
  std::unordered_map<std::string, int> producer;
};

std::expected<Definitions, std::string> definitions(const onnx::GraphProto& g, std::size_t index) {
  Definitions d;
  auto define = [&](const std::string& name, std::string what) -> std::optional<std::string> {
    auto [at, fresh] = d.where.emplace(name, what);
    if (fresh) return std::nullopt;
    return fmt::format(
        "model {} gives the name \"{}\" to {} and to {}; each input, initializer and node output "
        "needs a name of its own",
        index, name, at->second, what);
  };
  std::set<std::string> initializers;
  for (int i = 0; i < g.initializer_size(); ++i) {
    const std::string& name = g.initializer(i).name();
    if (auto twice = define(name, fmt::format("initializer {}", i))) return std::unexpected(*twice);
    initializers.insert(name);
  }
  std::set<std::string> inputs;
  for (int i = 0; i < g.input_size(); ++i) {
    const std::string& name = g.input(i).name();
    // An input of an initialiser's name declares the initialiser (as IR
    // versions before 4 require, and later ones allow for a value the
    // caller may replace): one tensor.
    if (initializers.contains(name) && inputs.insert(name).second) continue;
    if (auto twice = define(name, fmt::format("input {}", i))) return std::unexpected(*twice);
    inputs.insert(name);
  }
  for (int n = 0; n < g.node_size(); ++n) {
    const auto& node = g.node(n);
    for (int k = 0; k < node.output_size(); ++k) {
      const std::string& name = node.output(k);
      if (name.empty()) continue;  // an optional output left out
      if (auto twice = define(name, fmt::format("output {} of {}", k, node_label(node, n))))
        return std::unexpected(*twice);
      d.producer.emplace(name, n);
    }
  }
  return d;
}

std::optional<std::string> undefined_input(const onnx::GraphProto& g, const Definitions& d,
                                           std::size_t index) {
  for (int n = 0; n < g.node_size(); ++n) {
    const auto& node = g.node(n);
    for (int k = 0; k < node.input_size(); ++k) {
      const std::string& name = node.input(k);
      if (name.empty() || d.where.contains(name)) continue;
      return fmt::format(
          "input {} \"{}\" of {} in model {} is defined by nothing (no input, initializer or node "
          "output of the graph has that name)",
          k, name, node_label(node, n), index);
    }
  }
  for (int k = 0; k < g.output_size(); ++k) {
    const std::string& name = g.output(k).name();
    if (d.where.contains(name)) continue;
    return fmt::format(
        "output {} \"{}\" of model {} is computed by nothing (no node writes it, and it is no "
        "input or initializer)",
        k, name, index);
  }
  return std::nullopt;
}

std::optional<std::string> domain_refusal(const onnx::ModelProto& m, std::size_t index) {
  std::set<std::string> imported;
  for (const auto& o : m.opset_import())
    imported.insert(default_domain(o.domain()) ? "" : o.domain());
  std::set<std::pair<std::string, std::string>> functions;
  for (const auto& f : m.functions()) functions.emplace(f.domain(), f.name());
  const auto& g = m.graph();
  for (int n = 0; n < g.node_size(); ++n) {
    const auto& node = g.node(n);
    const std::string domain = default_domain(node.domain()) ? "" : node.domain();
    if (functions.contains({node.domain(), node.op_type()})) continue;
    if (std::ranges::find(kKnownDomains, domain) == std::end(kKnownDomains))
      return fmt::format(
          "{} of model {} is of domain \"{}\", which neither ONNX nor ONNX Runtime defines, nor "
          "a function of the model",
          node_label(node, n), index, domain);
    if (!imported.contains(domain))
      return fmt::format(
          "{} of model {} is of domain \"{}\", of which the model imports no "
          "operator set",
          node_label(node, n), index, domain.empty() ? "ai.onnx" : domain);
  }
  return std::nullopt;
}

// The nodes in an order where each follows the nodes it reads, the given
// order kept where it allows (the earliest ready node first), found by
// taking away the nodes whose inputs are all available; with a cycle, the
// nodes on it and after it stay out. `waiting` gives each node's inputs
// from nodes not taken.
std::vector<int> node_order(const onnx::GraphProto& g, const Definitions& d,
                            std::vector<int>& waiting) {
  const int count = g.node_size();
  std::vector<std::vector<int>> readers(static_cast<std::size_t>(count));
  waiting.assign(static_cast<std::size_t>(count), 0);
  for (int n = 0; n < count; ++n)
    for (const auto& name : g.node(n).input()) {
      const auto p = d.producer.find(name);
      if (p == d.producer.end()) continue;
      readers[static_cast<std::size_t>(p->second)].push_back(n);
      ++waiting[static_cast<std::size_t>(n)];
    }
  std::priority_queue<int, std::vector<int>, std::greater<>> ready;
  for (int n = 0; n < count; ++n)
    if (waiting[static_cast<std::size_t>(n)] == 0) ready.push(n);
  std::vector<int> order;
  while (!ready.empty()) {
    const int n = ready.top();
    ready.pop();
    order.push_back(n);
    for (int r : readers[static_cast<std::size_t>(n)])
      if (--waiting[static_cast<std::size_t>(r)] == 0) ready.push(r);
  }
  return order;
}

// A cycle among the nodes left out of the order, as a text. ONNX asks for
// nodes in order; ONNX Runtime sorts them, so only a cycle is refused.
std::string cycle_text(const onnx::GraphProto& g, const Definitions& d,
                       const std::vector<int>& waiting, std::size_t index) {
  // Each node left reads a node left: walking back from one reaches a node
  // twice, and the walk between is a cycle.
  auto left_producer = [&](int n) -> std::pair<int, const std::string*> {
    for (const auto& name : g.node(n).input()) {
      const auto p = d.producer.find(name);
      if (p != d.producer.end() && waiting[static_cast<std::size_t>(p->second)] > 0)
        return {p->second, &name};
    }
    return {-1, nullptr};
  };
  int at = 0;
  while (waiting[static_cast<std::size_t>(at)] == 0) ++at;
  std::map<int, std::size_t> seen;
  std::vector<std::pair<int, const std::string*>> walk;
  while (!seen.contains(at)) {
    seen.emplace(at, walk.size());
    const auto step = left_producer(at);
    walk.push_back({at, step.second});
    at = step.first;
  }
  std::string text = node_label(g.node(at), at);
  for (std::size_t k = seen.at(at); k < walk.size(); ++k) {
    const std::string* name = walk[k].second;
    const int from = d.producer.at(*name);
    text += fmt::format(" reads \"{}\" of {}", *name, node_label(g.node(from), from));
    if (k + 1 < walk.size()) text += ", which";
  }
  return fmt::format("the graph of model {} is not acyclic: {}", index, text);
}

// The bytes of one element of a type held in raw data, or 0 for a type
// this check leaves to the readers.
std::size_t raw_width(int type) {
  using T = onnx::TensorProto;
  switch (type) {
    case T::FLOAT:
    case T::INT32:
    case T::UINT32:
      return 4;
    case T::DOUBLE:
    case T::INT64:
    case T::UINT64:
      return 8;
    case T::INT16:
    case T::UINT16:
    case T::FLOAT16:
    case T::BFLOAT16:
      return 2;
    case T::INT8:
    case T::UINT8:
    case T::BOOL:
      return 1;
    default:
      return 0;
  }
}

// The count of values a tensor holds in its typed field (for the types of
// raw_width), or nothing when it holds none there.
std::optional<std::uint64_t> typed_count(const onnx::TensorProto& t) {
  using T = onnx::TensorProto;
  switch (t.data_type()) {
    case T::FLOAT:
      return t.float_data_size();
    case T::DOUBLE:
      return t.double_data_size();
    case T::INT64:
      return t.int64_data_size();
    case T::UINT32:
    case T::UINT64:
      return t.uint64_data_size();
    default:
      return t.int32_data_size();
  }
}

// A tensor whose data does not fill its dimensions (or overfills them),
// which readers of it took at its dimensions' word: a constant declaring a
// billion elements and holding none was one allocation of that size.
std::optional<std::string> tensor_data_refusal(const onnx::TensorProto& t, const std::string& what,
                                               std::size_t index) {
  if (t.data_location() == onnx::TensorProto::EXTERNAL) return std::nullopt;
  const std::size_t width = raw_width(t.data_type());
  if (width == 0) return std::nullopt;
  std::uint64_t count = 1;
  bool overflow = false;
  for (std::int64_t d : t.dims()) {
    if (d < 0) return fmt::format("{} of model {} has a negative dimension ({})", what, index, d);
    overflow = overflow || __builtin_mul_overflow(count, static_cast<std::uint64_t>(d), &count);
  }
  std::uint64_t held = 0;
  if (t.has_raw_data()) {
    held = t.raw_data().size() / width;
    if (t.raw_data().size() % width != 0) held = ~std::uint64_t{0};
  } else {
    held = *typed_count(t);
  }
  if (!overflow && held == count) return std::nullopt;
  const std::string dims = fmt::format("{}", fmt::join(t.dims(), ", "));
  if (t.has_raw_data())
    return fmt::format(
        "{} of model {} has dimensions [{}] and {} bytes of data, which are not that many "
        "elements of {} bytes",
        what, index, dims, t.raw_data().size(), width);
  return fmt::format("{} of model {} has dimensions [{}] and holds {} values", what, index, dims,
                     held);
}

std::optional<std::string> data_refusal(const onnx::GraphProto& g, std::size_t index) {
  for (const auto& t : g.initializer())
    if (auto r = tensor_data_refusal(t, fmt::format("initializer \"{}\"", t.name()), index))
      return r;
  for (int n = 0; n < g.node_size(); ++n) {
    const auto& node = g.node(n);
    for (const auto& a : node.attribute())
      if (a.has_t())
        if (auto r = tensor_data_refusal(
                a.t(), fmt::format("attribute \"{}\" of {}", a.name(), node_label(node, n)), index))
          return r;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validation_refusal(onnx::ModelProto& m, std::size_t index) {
  if (auto refusal = version_refusal(m, index)) return refusal;
  const auto& g = m.graph();
  auto defined = definitions(g, index);
  if (!defined) return defined.error();
  if (auto refusal = undefined_input(g, *defined, index)) return refusal;
  if (auto refusal = domain_refusal(m, index)) return refusal;
  if (auto refusal = data_refusal(g, index)) return refusal;
  std::vector<int> waiting;
  const std::vector<int> order = node_order(g, *defined, waiting);
  if (order.size() != static_cast<std::size_t>(g.node_size()))
    return cycle_text(g, *defined, waiting, index);
  if (std::ranges::is_sorted(order)) return std::nullopt;
  google::protobuf::RepeatedPtrField<onnx::NodeProto> sorted;
  for (int n : order) sorted.Add()->Swap(m.mutable_graph()->mutable_node(n));
  m.mutable_graph()->mutable_node()->Swap(&sorted);
  return std::nullopt;
}

}  // namespace platform_sim::bridge
