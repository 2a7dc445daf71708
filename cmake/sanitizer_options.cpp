// The options a sanitized test binary starts with, whoever runs it: ctest,
// a developer by hand, or a debugger. The strings come from
// cmake/sanitized_build.cmake; ASAN_OPTIONS and UBSAN_OPTIONS in the
// environment still override them.
extern "C" {

__attribute__((used, visibility("default"), no_sanitize("address", "undefined"))) const char* __asan_default_options() {
  return LEGACY_VIDEO_ASAN_OPTIONS;
}

__attribute__((used, visibility("default"), no_sanitize("address", "undefined"))) const char*
__ubsan_default_options() {
  return LEGACY_VIDEO_UBSAN_OPTIONS;
}

}  // extern "C"
