# cmake/build_commit.cmake on sources outside a git checkout (an exported
# tarball) and inside one: "unknown" for the first, the checkout's commit
# for the second, and the header is not rewritten when nothing changed.
# Run as: cmake -DSCRIPT=... -DSOURCE_DIR=... -DWORK=... -P build_commit_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tarball")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/tarball -DOUTPUT=${WORK}/tarball.h -P ${SCRIPT}
                RESULT_VARIABLE failed)
file(READ "${WORK}/tarball.h" header)
if(failed OR NOT header MATCHES "#define LEGACY_VIDEO_BUILD_COMMIT \"unknown\"")
  message(FATAL_ERROR "outside a checkout: ${header}")
endif()

find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD OUTPUT_VARIABLE head
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${WORK}/checkout.h -P ${SCRIPT})
  file(READ "${WORK}/checkout.h" header)
  if(NOT header MATCHES "#define LEGACY_VIDEO_BUILD_COMMIT \"${head}(-modified)?\"")
    message(FATAL_ERROR "in the checkout at ${head}: ${header}")
  endif()
  file(TIMESTAMP "${WORK}/checkout.h" before "%s")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${WORK}/checkout.h -P ${SCRIPT})
  file(TIMESTAMP "${WORK}/checkout.h" after "%s")
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "the header was rewritten though the commit is the same")
  endif()
endif()

# A tarball's builder may name the commit.
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/tarball -DOUTPUT=${WORK}/named.h -DCOMMIT=v0.1.0
                        -P ${SCRIPT})
file(READ "${WORK}/named.h" header)
if(NOT header MATCHES "\"v0.1.0\"")
  message(FATAL_ERROR "a named commit: ${header}")
endif()
