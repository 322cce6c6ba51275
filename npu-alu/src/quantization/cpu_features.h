// Whether this processor runs the AVX2 kernels, asked once per process.
#pragma once

namespace npu_alu::conv_detail {

#if defined(__x86_64__) || defined(__i386__)
inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace npu_alu::conv_detail
