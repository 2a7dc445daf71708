# The one place that says how sources are compiled for the UEFI target.
#
# Every driver source is compiled a second time with clang for
# x86_64-unknown-windows, freestanding: no system headers, no exceptions, no
# RTTI, no global constructors. Anything in the driver that reaches for the
# standard library or libc fails this build. The vendored x86 emulator (C) is
# built the same way, against the few libc declarations its shim provides.

find_program(UEFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(UEFI_CLANG_C NAMES clang-14 clang REQUIRED)

# What C and C++ sources share: the target, no hosted headers, no stack
# probes or unwind tables, no red zone (firmware interrupt handlers run on the
# same stack), integer registers only. Single functions may still use SSE2
# (firmware/vector_registers.h says which and why);
# LEGACY_VIDEO_INTEGER_ONLY takes that away from the driver image.
set(UEFI_TARGET_COMMON_FLAGS
  -target x86_64-unknown-windows
  -ffreestanding -nostdlibinc
  -fno-stack-protector
  -fno-asynchronous-unwind-tables
  -mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only
  -Werror=global-constructors
  -O2 ${LEGACY_VIDEO_WARNING_FLAGS}
  -fno-builtin
)
# C++: the driver.
set(UEFI_TARGET_FLAGS ${UEFI_TARGET_COMMON_FLAGS}
  -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# C: the vendored x86 emulator and its library shim.
set(UEFI_TARGET_C_FLAGS ${UEFI_TARGET_COMMON_FLAGS} -std=gnu11)
# Third-party sources are built as released: their warnings are not ours to
# fix, but a global constructor would still never run in an image.
set(UEFI_THIRD_PARTY_FLAGS -Wno-everything -Werror=global-constructors)

option(LEGACY_VIDEO_INTEGER_ONLY
  "LegacyVideo.efi with integer registers only: no function of it uses SSE2" OFF)

# uefi_object_path(<source> <out-var>)
# The object file that uefi_freestanding_objects makes of <source>, so that
# an image can link an object another directory already builds.
function(uefi_object_path src out_var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" obj_name ${rel})
  set(${out_var} ${CMAKE_BINARY_DIR}/efi/obj/${obj_name}.obj PARENT_SCOPE)
endfunction()

# uefi_freestanding_objects(<target> <out-var> SOURCES ... [INCLUDES ...]
#                           [FLAGS ...] [OBJECT_DIR dir])
# Compiles each source to an object under the build tree, .c files with the C
# flags and everything else with the C++ flags; FLAGS come last. The objects
# are listed in <out-var> and built by the custom target <target>. A second
# build of the same sources (other FLAGS) names its own OBJECT_DIR; the
# default is where uefi_object_path looks.
function(uefi_freestanding_objects target out_var)
  cmake_parse_arguments(ARG "" "OBJECT_DIR" "SOURCES;INCLUDES;FLAGS;DEPENDS" ${ARGN})
  set(objects)
  set(include_flags)
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND include_flags -I${dir})
  endforeach()
  if(NOT ARG_OBJECT_DIR)
    set(ARG_OBJECT_DIR ${CMAKE_BINARY_DIR}/efi/obj)
  endif()
  file(MAKE_DIRECTORY ${ARG_OBJECT_DIR})
  foreach(src IN LISTS ARG_SOURCES)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj_name ${rel})
    set(obj ${ARG_OBJECT_DIR}/${obj_name}.obj)
    if(src MATCHES "\\.c$")
      set(compiler ${UEFI_CLANG_C})
      set(language_flags ${UEFI_TARGET_C_FLAGS})
    else()
      set(compiler ${UEFI_CLANG})
      set(language_flags ${UEFI_TARGET_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${compiler} ${language_flags} ${ARG_FLAGS} ${include_flags}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${ARG_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "UEFI target: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${objects})
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

find_program(UEFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

# uefi_link_image(<target> <output.efi> <entry> OBJECTS ... [SUBSYSTEM s])
# Links freestanding objects into a PE32+ image, a boot-service driver
# unless SUBSYSTEM says otherwise (efi_application for a test application):
# no default libraries, no imports, base relocations kept (firmware refuses
# images without them). The linker's map goes beside the image (.map), for
# naming the image's functions in a profile.
function(uefi_link_image target output entry)
  cmake_parse_arguments(ARG "" "SUBSYSTEM" "OBJECTS;DEPENDS" ${ARGN})
  if(NOT ARG_SUBSYSTEM)
    set(ARG_SUBSYSTEM efi_boot_service_driver)
  endif()
  string(REGEX REPLACE "\\.[^.]*$" ".map" map ${output})
  add_custom_command(
    OUTPUT ${output}
    BYPRODUCTS ${map}
    COMMAND ${UEFI_LLD_LINK} /nodefaultlib /machine:x64 /opt:ref /Brepro
            /subsystem:${ARG_SUBSYSTEM} /entry:${entry} /dynamicbase
            /map:${map} /out:${output} ${ARG_OBJECTS}
    DEPENDS ${ARG_OBJECTS} ${ARG_DEPENDS}
    COMMENT "UEFI image: ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
