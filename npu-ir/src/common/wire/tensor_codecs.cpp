// Wire codecs of tensors: their memory kind, model origin, the tensor record
// itself and the tensor map of a graph.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-ir/src/common/wire/wire_define.h"

using namespace std::string_view_literals;
namespace common = npu_ir_common;

namespace npu_ir::codec {

template <>
struct Layout<common::BufferType> {
  static constexpr std::string_view name = "BufferType";
  static constexpr std::array variants = {"Dram"sv, "Tcm"sv, "Sram"sv, "Trf"sv,
                                          "Vrf"sv,  "Acc"sv, "VAcc"sv};
};
static_assert(Layout<common::BufferType>::variants.size() == common::kBufferTypeCount);

}  // namespace npu_ir::codec

NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::BufferType)
NPU_CODEC_DEFINE_DEBUG_BY(::npu_utils::write_debug, npu_ir_common::TensorIndex)

// TensorSource: 0 Onnx { name }, 1 Tflite { subgraph, tensor },
// 2 PyTorch { node, index }.
npu_ir::codec::DecodeResult<common::TensorSource> npu_ir::codec::Codec<common::TensorSource>::read(
    Reader& r) {
  switch (TRY(r.read_variant_index(3))) {
    case 0:
      return common::TensorSource::onnx(TRY(r.read_string()));
    case 1: {
      const std::uint64_t subgraph = TRY(r.read_fixed<std::uint64_t>());
      const std::uint64_t tensor = TRY(r.read_fixed<std::uint64_t>());
      return common::TensorSource::tflite(subgraph, tensor);
    }
    default: {
      std::string node = TRY(r.read_string());
      const std::uint64_t index = TRY(r.read_fixed<std::uint64_t>());
      return common::TensorSource::pytorch(std::move(node), index);
    }
  }
}
void npu_ir::codec::Codec<common::TensorSource>::write(Writer& w, const common::TensorSource& v) {
  using S = common::TensorSource;
  w.put_variant_index(static_cast<std::uint32_t>(v.variant().index()));
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::Onnx>) {
          w.put_string(s.name);
        } else if constexpr (std::is_same_v<T, S::Tflite>) {
          w.put_fixed(s.subgraph);
          w.put_fixed(s.tensor);
        } else {
          w.put_string(s.node);
          w.put_fixed(s.index);
        }
      },
      v.variant());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::TensorSource)

namespace npu_ir::codec {
namespace {

// The set of a Some origin: a 64-bit count, then that many sources; equal
// sources collapse.
DecodeResult<std::set<common::TensorSource>> decode_tensor_source_set(Reader& r) {
  return codec::read<std::set<common::TensorSource>>(r);
}

// TensorOrigin, encoded as TensorSources: 0 Some { tensor_uids: set of
// TensorSource }, 1 None, 2 Unknown.
DecodeResult<common::TensorOrigin> decode_tensor_origin(Reader& r) {
  switch (TRY(r.read_variant_index(3))) {
    case 0:
      return common::TensorOrigin::some(TRY(decode_tensor_source_set(r)));
    case 1:
      return common::TensorOrigin::none();
    default:
      return common::TensorOrigin::unknown();
  }
}

// A tensor's memory kind as BufferTypeOption: a 4-byte index, 0 None, 1
// Some followed by the BufferType's own index.
DecodeResult<std::optional<common::BufferType>> decode_buffer_type(Reader& r) {
  return TRY(codec::read<IndexedOption<common::BufferType>>(r));
}

}  // namespace
}  // namespace npu_ir::codec

npu_ir::codec::DecodeResult<common::TensorOrigin> npu_ir::codec::Codec<common::TensorOrigin>::read(
    Reader& r) {
  return decode_tensor_origin(r);
}
void npu_ir::codec::Codec<common::TensorOrigin>::write(Writer& w, const common::TensorOrigin& v) {
  w.put_variant_index(static_cast<std::uint32_t>(v.kind()));
  if (v.kind() == common::TensorOrigin::Kind::Some) codec::write(w, v.tensor_uids());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::TensorOrigin)

// Tensor: shape, element type, the bytes (read once from the input into a
// vector whose storage the buffer adopts), name, origin, and the memory kind as BufferTypeOption
// (a 4-byte index: 0 None, 1 Some). The tensor is taken as it is, without
// the consistency check of Tensor::create.
npu_ir::codec::DecodeResult<common::Tensor> npu_ir::codec::Codec<common::Tensor>::read(Reader& r) {
  common::TensorShape shape = TRY(codec::read<common::TensorShape>(r));
  common::ElementType element_type = TRY(codec::read<common::ElementType>(r));
  std::vector<std::uint8_t> bytes = TRY(r.read_byte_vector());
  std::string name = TRY(r.read_string());
  common::TensorOrigin source = TRY(decode_tensor_origin(r));
  std::optional<common::BufferType> buffer_type = TRY(decode_buffer_type(r));
  common::Tensor t = common::Tensor::without_buffer(std::move(shape), std::move(element_type));
  t.buffer_mut() = common::Buffer::from_vec(std::move(bytes));
  t.set_name(std::move(name));
  t.set_source(std::move(source));
  t.set_buffer_type(buffer_type);
  return t;
}
void npu_ir::codec::Codec<common::Tensor>::write(Writer& w, const common::Tensor& v) {
  codec::write(w, v.shape());
  codec::write(w, v.element_type());
  const std::span<const std::byte> bytes = v.buffer().as_slice();
  w.put_byte_vector(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  w.put_string(v.name());
  codec::write(w, v.source());
  codec::write(w, IndexedOption<common::BufferType>(v.buffer_type()));
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::Tensor)

// TensorMap: count, then index and tensor per entry; entries end up in
// ascending index order, and a repeated index keeps the last tensor.
npu_ir::codec::DecodeResult<common::TensorMap> npu_ir::codec::Codec<common::TensorMap>::read(
    Reader& r) {
  const std::uint64_t n = TRY(r.read_count());
  common::TensorMap out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const common::TensorIndex index = TRY(codec::read<common::TensorIndex>(r));
    out.insert(index, TRY(codec::read<common::Tensor>(r)));
  }
  return out;
}
void npu_ir::codec::Codec<common::TensorMap>::write(Writer& w, const common::TensorMap& v) {
  w.put_count(v.size());
  for (const auto& [index, tensor] : v) {
    codec::write(w, index);
    codec::write(w, tensor);
  }
}
void npu_ir::codec::Codec<common::TensorMap>::debug(npu_utils::Formatter& f,
                                                    const common::TensorMap& v) {
  npu_utils::write_debug(f, v);
}
bool npu_ir::codec::Codec<common::TensorMap>::equal(const common::TensorMap& a,
                                                    const common::TensorMap& b) {
  return a.entries() == b.entries();
}
