// The local Laplacian filter's remap table eight steps at a time, for
// processors with AVX2 (built by vl_avx2_source(); chosen only where
// CpuVector::hasAvx2()).
#define VL_CPU_VECTOR_256
// The instruction sets' declarations, which OpenCV's 256-bit types need.
#include <immintrin.h>
#include "llfproc/llfcpukernels_p.h"
