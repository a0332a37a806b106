# SPDX-License-Identifier: MIT
# Coverage builds: every object compiled with gcc's --coverage, the counters
# cleared by each build, and a report target for after the test run.
#
# The programs write their counters next to their objects in this build
# tree. Runs as the unprivileged user cannot write there, so the harness
# points theirs (GCOV_PREFIX) at a directory of that user's own in the
# temporary area, which the report merges.
option(COVERAGE "Build with gcc's --coverage and add the coverage report targets" OFF)
if(NOT COVERAGE)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR SANITIZE)
  message(FATAL_ERROR "COVERAGE needs g++ and a build without SANITIZE")
endif()

add_compile_options(--coverage)
add_link_options(--coverage)
# For the tests only, which behave differently where the counters need it.
# The programs never look at it.
add_compile_definitions(SYSUTILS_COVERAGE)

# A process that leaves through _exit would write no counters: the two
# programs have their calls of _exit routed through a wrapper that writes
# them first. Applied once the directories that define the programs have
# been read.
add_library(sysutils_coverage_exit OBJECT ${PROJECT_SOURCE_DIR}/tests/coverage/exit.c)
function(sysutils_wrap_exit)
  foreach(program IN ITEMS evaluator installer)
    target_link_libraries(${program} PRIVATE sysutils_coverage_exit)
    target_link_options(${program} PRIVATE -Wl,--wrap=_exit)
  endforeach()
  # The reset mirrors the directories of the programs' notes files.
  add_dependencies(coverage_reset evaluator installer)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL sysutils_wrap_exit)

# One directory per build tree, so that two coverage trees never mix.
if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
  set(sysutils_tmp "$ENV{TMPDIR}")
else()
  set(sysutils_tmp /tmp)
endif()
string(SHA1 sysutils_tree_id "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${sysutils_tree_id}" 0 12 sysutils_tree_id)
set(SYSUTILS_COVERAGE_SHARED "${sysutils_tmp}/sysutils-coverage-${sysutils_tree_id}"
    CACHE PATH "Where runs as the unprivileged user write their coverage counters")

add_custom_target(coverage_reset ALL
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/coverage/reset.sh ${CMAKE_BINARY_DIR}
          ${SYSUTILS_COVERAGE_SHARED}
  COMMENT "Clearing coverage counters"
  VERBATIM)

# gcovr is looked up when the report runs, so installing it later is enough.
# The report fails when a line the run missed has no reason at its line, or
# when tests/coverage/unreached.md is not its summary; coverage_summary
# rewrites that file from the last run.
set(sysutils_report python3 ${PROJECT_SOURCE_DIR}/tests/coverage/report ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR} ${SYSUTILS_COVERAGE_SHARED})
add_custom_target(coverage_report COMMAND ${sysutils_report} VERBATIM)
add_custom_target(coverage_summary COMMAND ${sysutils_report} --write VERBATIM)
