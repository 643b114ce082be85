# Writes build_info_values.h into OUT_DIR with the version and the state of
# the source checkout. Runs at every build; the file changes only when one of
# the values does, so nothing is rebuilt needlessly.
set(revision "")
set(modified 0)
set(commit_time "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(revision "")
  endif()
  if(revision)
    execute_process(COMMAND ${GIT} status --porcelain WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE status ERROR_QUIET)
    if(NOT status STREQUAL "")
      set(modified 1)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                            ${GIT} log -1 --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%SZ
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(content "#pragma once
#define TORV_BUILD_VERSION \"${VERSION}\"
#define TORV_BUILD_REVISION \"${revision}\"
#define TORV_BUILD_MODIFIED ${modified}
#define TORV_BUILD_COMMIT_TIME \"${commit_time}\"
")
set(out "${OUT_DIR}/build_info_values.h")
if(EXISTS "${out}")
  file(READ "${out}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${out}" "${content}")
endif()
