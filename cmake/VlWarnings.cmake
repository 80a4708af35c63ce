# Every target of ours builds with -Wall -Wextra. Warnings do not stop the build,
# but the tree is kept free of them: a new warning is a fault to mend in the code,
# not to silence here.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wall> $<$<COMPILE_LANGUAGE:C,CXX>:-Wextra>)
