# SPDX-License-Identifier: MIT
# The same source built in any two directories gives the same files: the
# source and build paths that debug information and __FILE__ would carry
# are written as relative names instead. The build tree is mapped last, so
# that it wins where it lies inside the source tree.
#
# Coverage builds keep their paths: the report finds the sources through
# them.
if(COVERAGE)
  return()
endif()
foreach(sysutils_map "${PROJECT_SOURCE_DIR}=." "${PROJECT_BINARY_DIR}=build")
  add_compile_options(-fdebug-prefix-map=${sysutils_map} -fmacro-prefix-map=${sysutils_map})
endforeach()
