// The lens correction's coordinate rows eight floats at a time, for
// processors with AVX2 (built by vl_avx2_source(); chosen only where the
// processor has it).
// The instruction sets' declarations, which OpenCV's 256-bit types need.
#include <immintrin.h>
#include "imageio/lensrows_p.h"

const LensRows::Kernels LensRows::avx2{lensCoordinatesRow, lensFixedRow};
