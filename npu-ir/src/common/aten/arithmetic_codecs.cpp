// Codecs of the arithmetic and elementwise-math ATen variants.
#include "npu-ir-common/src/velkops/aten/arithmetic.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Collects the codec entries of the elementwise arithmetic operators in a constant table and
// exposes it through a single function returning a span. Eight operators, mostly those with a
// scalar operand, also get a record definition, placed at global scope before the namespace opens.
// The others, such as DivTensor and MulTensor, are listed in the table without one here.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::AddTensor)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::AddScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Clamp)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::DivScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MulScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SubTensor)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SubScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::PowTensorScalar)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

// Being constexpr, the table is built at compile time, so it can be read during another file's
// static initialization. The unnamed namespace keeps the array private to this file.
constexpr AtenCodecEntry kArithmeticEntries[] = {
    entry<aten::Abs>(),
    entry<aten::Acos>(),
    entry<aten::AddTensor>(),
    entry<aten::AddScalar>(),
    entry<aten::Acosh>(),
    entry<aten::Asinh>(),
    entry<aten::Atanh>(),
    entry<aten::Asin>(),
    entry<aten::Atan>(),
    entry<aten::Clamp>(),
    entry<aten::Cos>(),
    entry<aten::Cosh>(),
    entry<aten::DivTensor>(),
    entry<aten::DivScalar>(),
    entry<aten::Erf>(),
    entry<aten::Exp>(),
    entry<aten::Floor>(),
    entry<aten::Log>(),
    entry<aten::MulTensor>(),
    entry<aten::MulScalar>(),
    entry<aten::Reciprocal>(),
    entry<aten::Neg>(),
    entry<aten::Rsqrt>(),
    entry<aten::Sin>(),
    entry<aten::Sinh>(),
    entry<aten::Sqrt>(),
    entry<aten::Tanh>(),
    entry<aten::SubTensor>(),
    entry<aten::SubScalar>(),
    entry<aten::Sign>(),
    entry<aten::FmodTensor>(),
    entry<aten::RemainderTensor>(),
    entry<aten::Maximum>(),
    entry<aten::Minimum>(),
    entry<aten::PowTensorTensor>(),
    entry<aten::PowTensorScalar>(),
};

}  // namespace

std::span<const AtenCodecEntry> arithmetic_codecs() {
  // The span takes its length from the array, so an added entry needs no separate count.
  return kArithmeticEntries;
}

}  // namespace npu_ir::aten_codec
