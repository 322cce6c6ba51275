// Codec definition helpers of the velkops operator sets, for the .cpp files
// of this folder only: every operator record's descriptor comes from the
// field list the record itself declares (`fields()`), so the bytes, the
// debug form and the field names share one list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "npu-ir-common/src/velkops/aten_variants.h"
#include "npu-ir-common/src/velkops/named_field.h"
#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::codec {

// A record of the ATen or primitive operator set: a static `name` and a
// static `fields()` list of named data members.
template <typename T>
concept VelkopsRecord = std::is_class_v<T> && requires {
  T::name;
  T::fields();
};

template <typename T>
  requires VelkopsRecord<T>
struct Layout<T> {
  static constexpr std::string_view name = T::name;
  static constexpr auto fields = std::apply(
      [](auto... f) { return std::tuple{codec::field(f.name, f.member)...}; }, T::fields());
};

// A field-less variant: no bytes after its index.
template <typename Names, std::uint32_t Index>
struct Codec<npu_ir_common::UnitVariant<Names, Index>> {
  using T = npu_ir_common::UnitVariant<Names, Index>;
  static constexpr std::size_t min_size = 0;
  static DecodeResult<T> read(Reader&) { return T{}; }
  static void write(Writer&, const T&) {}
  static void debug(npu_utils::Formatter& f, const T&) { f.write(T::name); }
  static bool equal(const T&, const T&) { return true; }
};

// The variant table of an operator set: a unit variant for a record without
// fields, a struct variant otherwise, named as the set's name table says.
template <typename Variant, typename Names>
constexpr auto velkops_variants() {
  constexpr std::size_t n = std::variant_size_v<Variant>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<VariantInfo, n>{
        (std::tuple_size_v<decltype(std::variant_alternative_t<I, Variant>::fields())> == 0
             ? unit_variant(Names::names[I])
             : struct_variant(Names::names[I]))...};
  }(std::make_index_sequence<n>{});
}

}  // namespace npu_ir::codec

// Read, write and equality of a record or enumeration from its Layout; the
// debug form is the type's own (debug_fmt). Use at global scope.
#define NPU_VELKOPS_DEFINE(...)                                    \
  NPU_CODEC_CHECK_MIN_SIZE(__VA_ARGS__)                            \
  NPU_CODEC_DEFINE_READ_WRITE(__VA_ARGS__)                         \
  NPU_CODEC_DEFINE_DEBUG_BY(::npu_utils::write_debug, __VA_ARGS__) \
  NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::equal_by_operator, __VA_ARGS__)

// The same for an operator record, whose debug form is its record form.
#define NPU_VELKOPS_DEFINE_RECORD(...)                                  \
  NPU_CODEC_DEFINE_READ_WRITE(__VA_ARGS__)                              \
  NPU_CODEC_DEFINE_DEBUG_BY(::npu_ir_common::debug_record, __VA_ARGS__) \
  NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::equal_by_operator, __VA_ARGS__)

// The codecs of the ATen operator records with fields, one per variant,
// defined in the family files (*_codecs.cpp) so that the operator's own codec
// only dispatches.
NPU_CODEC_DECLARE(npu_ir_common::aten::NativeDropout);
NPU_CODEC_DECLARE(npu_ir_common::aten::AddTensor);
NPU_CODEC_DECLARE(npu_ir_common::aten::AddScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::Arange);
NPU_CODEC_DECLARE(npu_ir_common::aten::ArangeStart);
NPU_CODEC_DECLARE(npu_ir_common::aten::ArangeStartStep);
NPU_CODEC_DECLARE(npu_ir_common::aten::Argmax);
NPU_CODEC_DECLARE(npu_ir_common::aten::Argmin);
NPU_CODEC_DECLARE(npu_ir_common::aten::AsStrided);
NPU_CODEC_DECLARE(npu_ir_common::aten::Cat);
NPU_CODEC_DECLARE(npu_ir_common::aten::Clamp);
NPU_CODEC_DECLARE(npu_ir_common::aten::ConstantPadNd);
NPU_CODEC_DECLARE(npu_ir_common::aten::Convolution);
NPU_CODEC_DECLARE(npu_ir_common::aten::Copy_);
NPU_CODEC_DECLARE(npu_ir_common::aten::DivScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::EmbeddingDenseBackward);
NPU_CODEC_DECLARE(npu_ir_common::aten::EmptyMemoryFormat);
NPU_CODEC_DECLARE(npu_ir_common::aten::EmptyStrided);
NPU_CODEC_DECLARE(npu_ir_common::aten::Expand);
NPU_CODEC_DECLARE(npu_ir_common::aten::FillScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::Full);
NPU_CODEC_DECLARE(npu_ir_common::aten::GridSampler2d);
NPU_CODEC_DECLARE(npu_ir_common::aten::NativeGroupNorm);
NPU_CODEC_DECLARE(npu_ir_common::aten::IndexTensor);
NPU_CODEC_DECLARE(npu_ir_common::aten::NativeLayerNorm);
NPU_CODEC_DECLARE(npu_ir_common::aten::LogSoftmax);
NPU_CODEC_DECLARE(npu_ir_common::aten::MaxDim);
NPU_CODEC_DECLARE(npu_ir_common::aten::Amax);
NPU_CODEC_DECLARE(npu_ir_common::aten::MeanDim);
NPU_CODEC_DECLARE(npu_ir_common::aten::MinDim);
NPU_CODEC_DECLARE(npu_ir_common::aten::Amin);
NPU_CODEC_DECLARE(npu_ir_common::aten::MulScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::NativeBatchNorm);
NPU_CODEC_DECLARE(npu_ir_common::aten::NativeBatchNormLegitNoStats);
NPU_CODEC_DECLARE(npu_ir_common::aten::Permute);
NPU_CODEC_DECLARE(npu_ir_common::aten::ScalarTensor);
NPU_CODEC_DECLARE(npu_ir_common::aten::Rand);
NPU_CODEC_DECLARE(npu_ir_common::aten::Randn);
NPU_CODEC_DECLARE(npu_ir_common::aten::Repeat);
NPU_CODEC_DECLARE(npu_ir_common::aten::Gelu);
NPU_CODEC_DECLARE(npu_ir_common::aten::SelectInt);
NPU_CODEC_DECLARE(npu_ir_common::aten::SliceTensor);
NPU_CODEC_DECLARE(npu_ir_common::aten::SliceScatter);
NPU_CODEC_DECLARE(npu_ir_common::aten::Softmax);
NPU_CODEC_DECLARE(npu_ir_common::aten::SqueezeDim);
NPU_CODEC_DECLARE(npu_ir_common::aten::SqueezeDims);
NPU_CODEC_DECLARE(npu_ir_common::aten::SumDimIntList);
NPU_CODEC_DECLARE(npu_ir_common::aten::Flip);
NPU_CODEC_DECLARE(npu_ir_common::aten::Unsqueeze);
NPU_CODEC_DECLARE(npu_ir_common::aten::VarDim);
NPU_CODEC_DECLARE(npu_ir_common::aten::VarMeanCorrection);
NPU_CODEC_DECLARE(npu_ir_common::aten::SubTensor);
NPU_CODEC_DECLARE(npu_ir_common::aten::SubScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::Addmm);
NPU_CODEC_DECLARE(npu_ir_common::aten::ToCopy);
NPU_CODEC_DECLARE(npu_ir_common::aten::View);
NPU_CODEC_DECLARE(npu_ir_common::aten::ScatterAdd);
NPU_CODEC_DECLARE(npu_ir_common::aten::ScatterReduceTwo);
NPU_CODEC_DECLARE(npu_ir_common::aten::NeScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::EqScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::GeScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::LeScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::GtScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::LtScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::IndexSelect);
NPU_CODEC_DECLARE(npu_ir_common::aten::Gather);
NPU_CODEC_DECLARE(npu_ir_common::aten::Topk);
NPU_CODEC_DECLARE(npu_ir_common::aten::PowTensorScalar);
NPU_CODEC_DECLARE(npu_ir_common::aten::Hardtanh);
NPU_CODEC_DECLARE(npu_ir_common::aten::LeakyRelu);
NPU_CODEC_DECLARE(npu_ir_common::aten::AdaptiveAvgPool2d);
NPU_CODEC_DECLARE(npu_ir_common::aten::AvgPool2d);
NPU_CODEC_DECLARE(npu_ir_common::aten::AvgPool2dBackward);
NPU_CODEC_DECLARE(npu_ir_common::aten::MaxPool2dWithIndices);
NPU_CODEC_DECLARE(npu_ir_common::aten::MaxPool2dWithIndicesBackward);
NPU_CODEC_DECLARE(npu_ir_common::aten::MaxPool3dWithIndices);
NPU_CODEC_DECLARE(npu_ir_common::aten::ReflectionPad2d);
NPU_CODEC_DECLARE(npu_ir_common::aten::ReplicationPad2d);
NPU_CODEC_DECLARE(npu_ir_common::aten::ReplicationPad3d);
NPU_CODEC_DECLARE(npu_ir_common::aten::UpsampleBilinear2dVec);
NPU_CODEC_DECLARE(npu_ir_common::aten::UpsampleNearest2dVec);
NPU_CODEC_DECLARE(npu_ir_common::aten::Col2im);
