# The one place that says how driver sources are compiled for the UEFI target.
#
# Every driver source is compiled a second time with clang for
# x86_64-unknown-windows, freestanding: no system headers, no exceptions, no
# RTTI, no global constructors. Anything in the driver that reaches for the
# standard library or libc fails this build.

find_program(UEFI_CLANG NAMES clang++-14 clang++ REQUIRED)

set(UEFI_TARGET_FLAGS
  -target x86_64-unknown-windows
  -ffreestanding -nostdlibinc
  -fno-exceptions -fno-rtti
  -fno-stack-protector -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables
  -mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only
  -Werror=global-constructors
  -std=c++20 -O2 -Wall -Wextra -Werror
  -fno-builtin
)

# uefi_freestanding_objects(<target> <out-var> SOURCES ...)
# Compiles each source to an object under the build tree; the objects are
# listed in <out-var> and built by the custom target <target>.
function(uefi_freestanding_objects target out_var)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES" ${ARGN})
  set(objects)
  set(include_flags)
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND include_flags -I${dir})
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/efi/obj)
  foreach(src IN LISTS ARG_SOURCES)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj_name ${rel})
    set(obj ${CMAKE_BINARY_DIR}/efi/obj/${obj_name}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${UEFI_CLANG} ${UEFI_TARGET_FLAGS} ${include_flags}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "UEFI target: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${objects})
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

find_program(UEFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

# uefi_link_image(<target> <output.efi> <entry> OBJECTS ...)
# Links freestanding objects into a PE32+ boot-service driver image: no
# default libraries, no imports, base relocations kept (firmware refuses
# images without them).
function(uefi_link_image target output entry)
  cmake_parse_arguments(ARG "" "" "OBJECTS;DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${UEFI_LLD_LINK} /nodefaultlib /machine:x64 /opt:ref /Brepro
            /subsystem:efi_boot_service_driver /entry:${entry} /dynamicbase
            /out:${output} ${ARG_OBJECTS}
    DEPENDS ${ARG_OBJECTS} ${ARG_DEPENDS}
    COMMENT "UEFI image: ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
