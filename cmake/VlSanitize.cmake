# The sanitizer builds.
#
# VL_SANITIZE=address: AddressSanitizer with UndefinedBehaviorSanitizer, the first
# report ends the program. VL_SANITIZE=thread: ThreadSanitizer, which only sees
# synchronisation through std::mutex, std::atomic and std::condition_variable
# (Debian's Qt is not built for it). scripts/test.sh builds each in its own folder.
set(VL_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE VL_SANITIZE PROPERTY STRINGS "" address thread)
#
# Both build at -O1, which the sanitizers are designed for: their checks stay as
# they are, and the instrumented build costs far less than at -O2.
if(VL_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VL_SANITIZE STREQUAL "thread")
  add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VL_SANITIZE must be empty, address or thread, not '${VL_SANITIZE}'")
endif()
# The test programs' own code (set-up and comparison) is not optimised there:
# instrumented, it costs about half as much to compile, and the code under test
# keeps -O1.
if(VL_SANITIZE)
  list(TRANSFORM VL_TEST_COMPILE_OPTIONS REPLACE "^-O1$" "-O0")
endif()
