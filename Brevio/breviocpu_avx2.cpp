// The detail and luma kernels eight pixels at a time, for processors with AVX2
// (built by vl_avx2_source(); chosen only where CpuVector::widest() is 8 lanes).
#define VL_CPU_VECTOR_256
// The instruction sets' declarations, which OpenCV's wide types need.
#include <immintrin.h>
#include "breviocpukernels_p.h"
