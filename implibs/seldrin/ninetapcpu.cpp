// The nine-fetch filter's row loops four pixels at a time, and the choice
// between them and the eight-lane build (ninetapcpu_avx2.cpp).
#include "ninetapkernels_p.h"

namespace NineTapCpu8 {
extern const NineTapCpu::RowKernels kernels;
}

NineTapCpu::RowKernels NineTapCpu::rowKernels()
{
    return CpuVector::byLanes(NineTapCpu4::kernels, NineTapCpu8::kernels);
}
