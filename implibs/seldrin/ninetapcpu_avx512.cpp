// The nine-fetch filter's row loops sixteen pixels at a time, for processors with AVX-512
// (built by vl_avx512_source(); chosen only where CpuVector::widest() is 16 lanes).
#define VL_CPU_VECTOR_512
// The instruction sets' declarations, which OpenCV's wide types need.
#include <immintrin.h>
#include "ninetapkernels_p.h"
