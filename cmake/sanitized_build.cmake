# The driver's host library and its tests a second time, under
# AddressSanitizer and UndefinedBehaviorSanitizer, in every build tree.
#
# Everything a video BIOS answers is outside input to the driver, and a
# wrong answer that makes it read past a buffer or shift by 32 shows up in a
# plain build only when it happens to crash. The sanitized copies run with
# every ctest, so such a fault fails the run instead. The simulated platform
# stays uninstrumented: its pool blocks come from the host heap at their
# exact size, so the sanitizer still sees every byte the driver touches
# beyond one.
#
# A tree configured with LEGACY_VIDEO_SANITIZE is sanitized throughout and
# needs no second copy, and the fuzz tree builds its own instrumented one.

option(LEGACY_VIDEO_SANITIZED_TESTS "Also build and run the driver tests under ASan and UBSan" ON)

if(LEGACY_VIDEO_SANITIZED_TESTS AND NOT LEGACY_VIDEO_SANITIZE AND NOT LEGACY_VIDEO_FUZZ)
  set(LEGACY_VIDEO_BUILD_SANITIZED ON)
else()
  set(LEGACY_VIDEO_BUILD_SANITIZED OFF)
endif()

# -O1 after the build type's flags: shorter compiles for the second copy,
# and stacks in the reports that still match the source.
set(LEGACY_VIDEO_SANITIZER_COMPILE_FLAGS
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
set(LEGACY_VIDEO_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)

# What a sanitized binary runs with: stop at the first report with its
# stack, and leave leak checking to the platform, which names the owner of
# every block the driver forgot. Compiled into each sanitized executable.
set(LEGACY_VIDEO_ASAN_OPTIONS
  "halt_on_error=1:detect_leaks=0:strict_string_checks=1:detect_stack_use_after_return=1")
set(LEGACY_VIDEO_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
# For test registrations that want the options in the environment as well.
# One entry only: gtest_discover_tests splits a list into separate
# properties.
set(LEGACY_VIDEO_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=${LEGACY_VIDEO_ASAN_OPTIONS}")

# legacy_video_sanitize(<target>): compiles <target> with the sanitizers and
# makes whatever links it take their runtimes.
function(legacy_video_sanitize target)
  target_compile_options(${target} PRIVATE ${LEGACY_VIDEO_SANITIZER_COMPILE_FLAGS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} INTERFACE ${LEGACY_VIDEO_SANITIZER_LINK_FLAGS})
  else()
    target_link_options(${target} PRIVATE ${LEGACY_VIDEO_SANITIZER_LINK_FLAGS})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
    target_compile_definitions(${target} PRIVATE LEGACY_VIDEO_ASAN_OPTIONS="${LEGACY_VIDEO_ASAN_OPTIONS}"
      LEGACY_VIDEO_UBSAN_OPTIONS="${LEGACY_VIDEO_UBSAN_OPTIONS}")
  endif()
endfunction()
