# The block merge's row loops have an AVX2 build beside the baseline one.
vl_avx2_source(glimfilters/matblockprocessing_avx2.cpp)
