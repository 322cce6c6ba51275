// The dispatcher's table: the arm of each operator kind, by kind number. A
// kind gets its calculation by replacing its `not_implemented` here with the
// arm declared in its family's header.
#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-executor-common/src/operator/calculate/device_command/device_command_arms.h"
#include "npu-executor-common/src/operator/calculate/device_command/tamrel_command.h"
#include "npu-executor-common/src/operator/calculate/device_command/tu_contraction.h"
#include "npu-executor-common/src/operator/calculate/einsum/einsum_arms.h"
#include "npu-executor-common/src/operator/calculate/elementwise/elementwise_arms.h"
#include "npu-executor-common/src/operator/calculate/elementwise/unary_arms.h"
#include "npu-executor-common/src/operator/calculate/frame/frame_arms.h"
#include "npu-executor-common/src/operator/calculate/join/join_arms.h"
#include "npu-executor-common/src/operator/calculate/layout/layout_arms.h"
#include "npu-executor-common/src/operator/calculate/lookup/lookup_arms.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-executor-common/src/operator/calculate/normalization/normalization_arms.h"
#include "npu-executor-common/src/operator/calculate/quantization/quantization_arms.h"
#include "npu-executor-common/src/operator/calculate/rearrange/rearrange_arms.h"
#include "npu-executor-common/src/operator/calculate/resize/resize_arms.h"
#include "npu-executor-common/src/operator/calculate/reduction/reduction_arms.h"
#include "npu-executor-common/src/operator/calculate/softmax/softmax_arms.h"

namespace npu_executor {

namespace op = npu_ir::op;

// One line per kind, its comment two spaces after the arm (not aligned, so
// that a change touches one line only).
// clang-format off
const std::array<CalculateArm, npu_ir::kOperatorKindCount> kCalculateArms = {
    calculate_average_pool2d,  // 0 AveragePool2d
    calculate_max_pool2d,  // 1 MaxPool2d
    calculate_conv2d_transpose,  // 2 Conv2dTranspose
    calculate_conv2d,  // 3 Conv2d
    calculate_depthwise_conv2d,  // 4 DepthwiseConv2d
    calculate_softmax,  // 5 Softmax
    share_input<op::Reshape>,  // 6 Reshape
    calculate_add,  // 7 Add
    calculate_low_level_add,  // 8 LowLevelAdd
    calculate_mul,  // 9 Mul
    calculate_low_level_mul,  // 10 LowLevelMul
    calculate_concatenation,  // 11 Concatenation
    calculate_quantize<op::Quantize>,  // 12 Quantize
    calculate_quantize<op::Dequantize>,  // 13 Dequantize
    calculate_requantize<op::Requantize>,  // 14 Requantize
    calculate_requantize<op::LowLevelRequantize>,  // 15 LowLevelRequantize
    calculate_unary<op::Sigmoid>,  // 16 Sigmoid
    calculate_slice,  // 17 Slice
    calculate_transpose,  // 18 Transpose
    calculate_pad,  // 19 Pad
    calculate_low_level_transpose,  // 20 LowLevelTranspose
    calculate_low_level_intra_pad,  // 21 LowLevelIntraPad
    calculate_low_level_conv2d,  // 22 LowLevelConv2d
    calculate_low_level_depthwise_conv2d,  // 23 LowLevelDepthwiseConv2d
    calculate_low_level_pad,  // 24 LowLevelPad
    calculate_low_level_mask,  // 25 LowLevelMask
    calculate_lower,  // 26 Lower
    calculate_unlower,  // 27 Unlower
    calculate_lower_filter,  // 28 LowerFilter
    calculate_lower_bias,  // 29 LowerBias
    calculate_relower<op::Repartition>,  // 30 Repartition
    calculate_relower<op::TensorDmaRepartition>,  // 31 TensorDmaRepartition
    calculate_mean,  // 32 Mean
    calculate_fully_connected,  // 33 FullyConnected
    calculate_matmul,  // 34 MatMul
    calculate_gemm,  // 35 Gemm
    calculate_low_level_max_pool2d,  // 36 LowLevelMaxPool2d
    calculate_annotate_bias,  // 37 AnnotateBias
    calculate_table_lookup,  // 38 TableLookup
    calculate_low_level_table_lookup,  // 39 LowLevelTableLookup
    calculate_quantized_softmax,  // 40 QuantizedSoftmax
    calculate_lower_table,  // 41 LowerTable
    calculate_low_level_softmax,  // 42 LowLevelSoftmax
    calculate_broadcast,  // 43 Broadcast
    calculate_low_level_broadcast,  // 44 LowLevelBroadcast
    unreachable_route,  // 45 Tflite
    unreachable_route,  // 46 OnnxRuntime
    calculate_depth_to_space,  // 47 DepthToSpace
    calculate_low_level_slice,  // 48 LowLevelSlice
    calculate_low_level_expand,  // 49 LowLevelExpand
    calculate_low_level_reshape,  // 50 LowLevelReshape
    share_input<op::Retype>,  // 51 Retype
    share_input<op::LowLevelRetype>,  // 52 LowLevelRetype
    refuse_isa_instruction,  // 53 IsaInstruction
    calculate_permute,  // 54 Permute
    calculate_unary<op::Softplus>,  // 55 Softplus
    calculate_div,  // 56 Div
    calculate_reduce_l1,  // 57 ReduceL1
    calculate_reduce_l2,  // 58 ReduceL2
    calculate_l1_normalization,  // 59 L1Normalization
    calculate_l2_normalization,  // 60 L2Normalization
    calculate_low_level_l2_normalization,  // 61 LowLevelL2Normalization
    calculate_alias,  // 62 Alias
    calculate_relower<op::Reheight>,  // 63 Reheight
    calculate_low_level_concatenation,  // 64 LowLevelConcatenation
    share_input<op::Move>,  // 65 Move
    calculate_image_to_column,  // 66 ImageToColumn
    calculate_argmax,  // 67 ArgMax
    share_input<op::Bridge>,  // 68 Bridge
    share_input<op::Noop>,  // 69 Noop
    calculate_leaky_relu,  // 70 LeakyRelu
    calculate_sum,  // 71 Sum
    calculate_reduce_sum,  // 72 ReduceSum
    unreachable_route,  // 73 Mlir
    calculate_top_one,  // 74 TopOne
    calculate_parallelogram_copy,  // 75 ParallelogramCopy
    calculate_parallelogram_slice,  // 76 ParallelogramSlice
    calculate_layer_normalization,  // 77 LayerNormalization
    calculate_gather,  // 78 Gather
    calculate_pow,  // 79 Pow
    calculate_sub,  // 80 Sub
    calculate_low_level_sub,  // 81 LowLevelSub
    calculate_unary<op::Gelu>,  // 82 Gelu
    refuse_not_yet_implemented,  // 83 Not
    refuse_not_yet_implemented,  // 84 Equal
    refuse_not_yet_implemented,  // 85 Less
    calculate_cast,  // 86 Cast
    refuse_not_yet_implemented,  // 87 And
    refuse_not_yet_implemented,  // 88 GreaterOrEqual
    calculate_einsum_operator,  // 89 Einsum
    calculate_unary<op::Sin>,  // 90 Sin
    calculate_unary<op::Cos>,  // 91 Cos
    refuse_not_yet_implemented,  // 92 InstanceNormalization
    refuse_not_yet_implemented,  // 93 ScatterElements
    calculate_unary<op::Tanh>,  // 94 Tanh
    refuse_not_yet_implemented,  // 95 Where
    calculate_resize,  // 96 Resize
    calculate_conv,  // 97 Conv
    refuse_not_yet_implemented,  // 98 ConvTranspose
    calculate_test_dynamic_code,  // 99 TestDynamicCode
    calculate_space_to_depth,  // 100 SpaceToDepth
    calculate_unary<op::Exp>,  // 101 Exp
    calculate_unary<op::Log>,  // 102 Log
    calculate_unary<op::Erf>,  // 103 Erf
    calculate_unary<op::Elu>,  // 104 Elu
    calculate_unary<op::Sqrt>,  // 105 Sqrt
    calculate_permute_channel,  // 106 PermuteChannel
    calculate_low_level_einsum,  // 107 LowLevelEinsum
    calculate_low_level_trim,  // 108 LowLevelTrim
    calculate_get_sum_of_exps,  // 109 GetSumOfExps
    calculate_normalize_exps,  // 110 NormalizeExps
    calculate_low_level_max,  // 111 LowLevelMax
    calculate_low_level_pass_ops,  // 112 LowLevelPassOps
    calculate_unpack,  // 113 Unpack
    calculate_low_level_tu_ops,  // 114 LowLevelTuOps
    calculate_low_level_lower,  // 115 LowLevelLower
    calculate_low_level_unlower,  // 116 LowLevelUnlower
    calculate_tensor_dma_gather,  // 117 TensorDmaGather
    calculate_unary<op::Silu>,  // 118 Silu
    calculate_batch_normalization,  // 119 BatchNormalization
    share_input<
        op::TensorDmaIdentityUsingSramAndScratchPad>,  // 120
                                                       // TensorDmaIdentityUsingSramAndScratchPad
    calculate_coalesce,  // 121 Coalesce
    calculate_unary<op::Abs>,  // 122 Abs
    calculate_tamrel_command,  // 123 TamrelCommand
    unreachable_route,  // 124 CorvantaCommand
    unreachable_route,  // 125 CorvantaCommandSpec
    unreachable_route,  // 126 SubGraph
    calculate_low_level_tu_contraction,  // 127 LowLevelTuContraction
    refuse_primitive,  // 128 Primitive
    calculate_relower<op::AlignedRepartition>,  // 129 AlignedRepartition
    unreachable_route,  // 130 Aten
    calculate_low_level_transpose2,  // 131 LowLevelTranspose2
    calculate_low_level_layer_normalization,  // 132 LowLevelLayerNormalization
    refuse_bcq_conv,  // 133 BcqConv
    calculate_low_level_softmax2,  // 134 LowLevelSoftmax2
    calculate_unary<op::Bf16Activation>,  // 135 Bf16Activation
    calculate_unary<op::LowLevelBf16Activation>,  // 136 LowLevelBf16Activation
    refuse_bcq_linear,  // 137 BcqLinear
    refuse_virtual_tensor_unit,  // 138 VirtualTensorUnit
};
// clang-format on

}  // namespace npu_executor
