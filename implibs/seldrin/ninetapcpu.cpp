// The nine-fetch filter's row loops four pixels at a time, and the choice
// between them and the wider builds (ninetapcpu_avx2.cpp,
// ninetapcpu_avx512.cpp).
#include "ninetapkernels_p.h"

namespace NineTapCpu8 {
extern const NineTapCpu::RowKernels kernels;
}
namespace NineTapCpu16 {
extern const NineTapCpu::RowKernels kernels;
}

NineTapCpu::RowKernels NineTapCpu::rowKernels()
{
    return CpuVector::byLanes(NineTapCpu4::kernels, NineTapCpu8::kernels, NineTapCpu16::kernels);
}
