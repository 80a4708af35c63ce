# The lens correction header shows lensfun's types (lens, modifier, lens type),
# so users of the library see its header too.
target_link_libraries(corvane PUBLIC vl::lensfun)

# The coordinates' row loops have an AVX2 build beside the baseline one, and
# both must round as lensfun's own steps do: no multiply-add contracted, in
# the baseline build either.
vl_avx2_source(imageio/lensrows_avx2.cpp)
vl_forms_source(imageio/lensgrid.cpp)
