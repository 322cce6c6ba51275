// Codecs, equality and debug forms of ClusteredGraph and GraphIr.
#include "npu-ir/src/dfg/clustered_graph.h"

#include "npu-ir/src/codec/layout.h"

// Ties the two grouped graph levels to the shared codec: each Layout lists a record's fields, and
// NPU_CODEC_DEFINE builds the codec on that list. Both from_bytes functions pass through
// decode_level, while operator== and debug_fmt forward to the codec. Unlike Graph, these records
// derive no tables, so the decoded fields are the whole value.
template <>
struct npu_ir::codec::Layout<npu_ir::ClusteredGraph> {
  using T = npu_ir::ClusteredGraph;
  static constexpr std::string_view name = "ClusteredGraph";
  static constexpr auto fields = std::tuple{
      field("tensors", &T::tensors), field("inputs", &T::inputs), field("outputs", &T::outputs),
      field("subgraphs", &T::subgraphs), field("external_operators", &T::external_operators)};
};
NPU_CODEC_DEFINE(npu_ir::ClusteredGraph)

template <>
struct npu_ir::codec::Layout<npu_ir::GraphIr> {
  using T = npu_ir::GraphIr;
  static constexpr std::string_view name = "GraphIr";
  static constexpr auto fields = std::tuple{field("tensors", &T::tensors),
                                            field("inputs", &T::inputs),
                                            field("outputs", &T::outputs),
                                            field("streams", &T::streams),
                                            field("external_operators", &T::external_operators),
                                            field("cluster_map", &T::cluster_map)};
};
NPU_CODEC_DEFINE(npu_ir::GraphIr)

namespace npu_ir {

namespace {
template <typename T>
npu_utils::Result<T> decode_level(std::span<const std::uint8_t> bytes) {
  auto v = codec::decode<T>(bytes);
  if (!v) return std::unexpected(v.error().to_error());
  // *v is an lvalue, so without the move the tensor map and operator lists would be copied into
  // the Result.
  return std::move(*v);
}
}  // namespace

npu_utils::Result<ClusteredGraph> ClusteredGraph::from_bytes(std::span<const std::uint8_t> bytes) {
  return decode_level<ClusteredGraph>(bytes);
}
npu_utils::Result<GraphIr> GraphIr::from_bytes(std::span<const std::uint8_t> bytes) {
  return decode_level<GraphIr>(bytes);
}

bool operator==(const ClusteredGraph& a, const ClusteredGraph& b) {
  return codec::equal(a, b);
}
bool operator==(const GraphIr& a, const GraphIr& b) {
  return codec::equal(a, b);
}

// The call runs from debug_fmt to the codec, the reverse of the wire codecs, whose debug calls
// write_debug. Giving this type a codec of that kind would make the two call each other without
// end.
void debug_fmt(npu_utils::Formatter& f, const ClusteredGraph& v) {
  codec::Codec<ClusteredGraph>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const GraphIr& v) {
  codec::Codec<GraphIr>::debug(f, v);
}

}  // namespace npu_ir
