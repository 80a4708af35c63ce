# The lens correction header shows lensfun's types (lens, modifier, lens type),
# so users of the library see its header too.
target_link_libraries(corvane PUBLIC vl::lensfun)
