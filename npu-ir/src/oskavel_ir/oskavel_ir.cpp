// Decoding and encoding of whole compiled programs, and the conversion to
// the executable the runtime loads.
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"

#include <array>

#include "npu-utils/src/invariant.h"

namespace npu_ir {

namespace {

// Converts compiled programs between container bytes and the variant that holds them, and imports
// ONNX models as one of its forms. Reading maps the container's level to an alternative and
// decodes the payload into it; writing maps the alternative back to a level and encodes the
// payload behind a header. The alternative index ties everything together: this table, the Kind
// enum and the literal indices below must keep the order of the variant's types. Foreign models
// have no level, so the writers stop on them.
constexpr std::array<std::string_view, 8> kKindNames = {"Tflite", "Onnx", "Dfg", "Ldfg",
                                                        "Cdfg",   "Gir",  "Lir", "Enf"};

// The alternative is chosen by index because Graph occurs twice in the variant, at 2 and 3, and
// the type alone could not say whether a graph is Dfg or Ldfg.
template <std::size_t I, typename T>
codec::DecodeResult<OskavelIr> read_as(codec::Reader& r) {
  auto value = codec::read<T>(r);
  if (!value) return std::unexpected(std::move(value).error());
  return OskavelIr(std::in_place_index<I>, std::move(*value));
}

template <typename T>
std::vector<std::uint8_t> payload_of(const OskavelIr& ir) {
  return codec::encode(std::get<T>(ir));
}

}  // namespace

std::string_view OskavelIr::kind_name() const {
  return kKindNames[index()];
}

codec::DecodeResult<OskavelIr> read_program_level(codec::ProgramLevel level, codec::Reader& r) {
  switch (level) {
    case codec::ProgramLevel::Dfg:
      return read_as<2, Graph>(r);
    case codec::ProgramLevel::Ldfg:
      return read_as<3, Graph>(r);
    case codec::ProgramLevel::Cdfg:
      return read_as<4, ClusteredGraph>(r);
    case codec::ProgramLevel::Gir:
      return read_as<5, GraphIr>(r);
    case codec::ProgramLevel::Lir:
      return read_as<6, LowLevelIr>(r);
    case codec::ProgramLevel::Enf:
      return read_as<7, Executable>(r);
  }
  // Each case above returns, so this is reached only when `level` holds a value outside them.
  npu_utils::invariant_failed("unknown program level");
}

npu_utils::Result<OskavelIr> OskavelIr::from_bytes(std::span<const std::uint8_t> bytes) {
  // The container code gets the level dispatch as a callback and so leaves the choice of payload
  // type to this file.
  return codec::decode_program<OskavelIr>(bytes, read_program_level);
}

std::optional<npu_utils::Result<OskavelIr>> OskavelIr::onnx_from_bytes(
    std::span<const std::uint8_t> bytes) {
  // The parsed message is read once by the import and released; its tensor
  // bytes may borrow the input meanwhile.
  auto parsed =
      onnx_pb::decode_model_proto(bytes, onnx_pb::ModelDecodeOptions{.borrow_bytes = true});
  // The parse error is dropped here, while an import error below is returned inside the optional,
  // so a caller has two layers to test.
  if (!parsed) return std::nullopt;
  auto model = OnnxModel::from_model_proto(*parsed);
  if (!model) return npu_utils::Result<OskavelIr>(std::unexpected(std::move(model).error()));
  return npu_utils::Result<OskavelIr>(OskavelIr::onnx(std::move(*model)));
}

std::optional<codec::ProgramLevel> OskavelIr::level() const {
  switch (kind()) {
    case Kind::Tflite:
    case Kind::Onnx:
      return std::nullopt;
    case Kind::Dfg:
      return codec::ProgramLevel::Dfg;
    case Kind::Ldfg:
      return codec::ProgramLevel::Ldfg;
    case Kind::Cdfg:
      return codec::ProgramLevel::Cdfg;
    case Kind::Gir:
      return codec::ProgramLevel::Gir;
    case Kind::Lir:
      return codec::ProgramLevel::Lir;
    case Kind::Enf:
      return codec::ProgramLevel::Enf;
  }
  // A valueless variant ends here: its index, cast to the 8-bit Kind, is 255 and matches no case.
  return std::nullopt;
}

namespace {

// The payload of a program level (nothing for a foreign model).
std::vector<std::uint8_t> payload_bytes(const OskavelIr& ir) {
  switch (ir.kind()) {
    case OskavelIr::Kind::Dfg:
      // std::get by type does not compile for a type that occurs twice, so the two Graph forms are
      // fetched by index and the others through payload_of.
      return codec::encode(std::get<2>(ir));
    case OskavelIr::Kind::Ldfg:
      return codec::encode(std::get<3>(ir));
    case OskavelIr::Kind::Cdfg:
      return payload_of<ClusteredGraph>(ir);
    case OskavelIr::Kind::Gir:
      return payload_of<GraphIr>(ir);
    case OskavelIr::Kind::Lir:
      return payload_of<LowLevelIr>(ir);
    case OskavelIr::Kind::Enf:
      return payload_of<Executable>(ir);
    case OskavelIr::Kind::Tflite:
    case OskavelIr::Kind::Onnx:
      break;
  }
  // to_bytes() and to_parts() test the level first and do not get here with a foreign model.
  return {};
}

}  // namespace

std::vector<std::uint8_t> OskavelIr::to_bytes(codec::IrVersion version) const {
  const std::optional<codec::ProgramLevel> lvl = level();
  // Must precede the use of *lvl, which is empty for a foreign model.
  NPU_ENSURE(lvl.has_value(), "a foreign model has no program container");
  return codec::encode_program(*lvl, payload_bytes(*this), version);
}

OskavelIr::Parts OskavelIr::to_parts(codec::IrVersion version) const {
  const std::optional<codec::ProgramLevel> lvl = level();
  NPU_ENSURE(lvl.has_value(), "a foreign model has no program container");
  std::vector<std::uint8_t> payload = payload_bytes(*this);
  // The header is computed from the payload before the payload is moved: elements of a braced list
  // are evaluated from left to right. Swapping the two members of Parts would break this.
  return {codec::program_header(*lvl, payload, version), std::move(payload)};
}

const Executable* OskavelIr::as_executable() const {
  // The pointer leads into this object and is null for every other form; it is good only while the
  // object lives and keeps its value.
  return std::get_if<7>(this);
}

npu_utils::Result<Executable> OskavelIr::to_executable() const {
  const Executable* e = as_executable();
  if (e == nullptr) return npu_utils::fail(std::string(kNotExecutable));
  return *e;
}

npu_utils::Result<Executable> Executable::try_from(const OskavelIr& ir) {
  return ir.to_executable();
}

namespace {

// Both arguments must hold alternative I, otherwise std::get throws; operator== compares the
// indices before it calls this.
template <std::size_t I>
bool equal_at(const OskavelIr& a, const OskavelIr& b) {
  using T = std::variant_alternative_t<I, OskavelIrVariant>;
  const T& x = std::get<I>(a);
  const T& y = std::get<I>(b);
  // The two foreign models bring their own comparison, the container forms are compared through
  // their codecs.
  if constexpr (std::same_as<T, tflite::TfliteModel> || std::same_as<T, OnnxModel>) {
    return x == y;
  } else {
    return codec::equal(x, y);
  }
}

template <std::size_t I>
void debug_at(npu_utils::Formatter& f, const OskavelIr& v) {
  using T = std::variant_alternative_t<I, OskavelIrVariant>;
  // The name comes from the index, so the same Graph prints as Dfg(..) at 2 and as Ldfg(..) at 3.
  npu_utils::DebugTuple out(f, kKindNames[I]);
  if constexpr (std::same_as<T, tflite::TfliteModel> || std::same_as<T, OnnxModel>) {
    out.field(std::get<I>(v));
  } else {
    out.field(codec::Debugged<T>{std::get<I>(v)});
  }
  out.finish();
}

}  // namespace

bool operator==(const OskavelIr& a, const OskavelIr& b) {
  // A Dfg and an Ldfg are unequal even when their graphs match.
  if (a.index() != b.index()) return false;
  // One function per alternative, placed at that alternative's index; the table is built at
  // compile time and grows with the variant.
  static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(const OskavelIr&, const OskavelIr&), sizeof...(I)>{&equal_at<I>...};
  }(std::make_index_sequence<std::variant_size_v<OskavelIrVariant>>{});
  return table[a.index()](a, b);
}

void debug_fmt(npu_utils::Formatter& f, const OskavelIr& v) {
  static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<void (*)(npu_utils::Formatter&, const OskavelIr&), sizeof...(I)>{
        &debug_at<I>...};
  }(std::make_index_sequence<std::variant_size_v<OskavelIrVariant>>{});
  // A valueless variant reports the largest std::size_t as its index, which would read far past
  // the table.
  NPU_ENSURE(v.index() < table.size(), "valueless program form");
  table[v.index()](f, v);
}

}  // namespace npu_ir
