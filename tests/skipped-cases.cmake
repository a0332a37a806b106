# SPDX-License-Identifier: MIT
# Run by CTest after the tests (CTestCustom.cmake): prints why each skipped
# case was skipped, from the notes the harness left in NOTES.
if(NOT EXISTS "${NOTES}")
  return()
endif()
file(STRINGS "${NOTES}" notes)
list(SORT notes)
list(REMOVE_DUPLICATES notes)
list(LENGTH notes count)
if(count EQUAL 0)
  return()
endif()
set(text "Skipped cases, and why:\n")
foreach(note IN LISTS notes)
  string(APPEND text "  ${note}\n")
endforeach()
message(NOTICE "${text}")
