# SPDX-License-Identifier: MIT
# Installation layout of the programs and their manual pages.
#
# BINDIR/test, BINDIR/[ -> test, BINDIR/install; MANDIR/man1/test.1,
# MANDIR/man1/[.1 -> test.1, MANDIR/man1/install.1, every directory taken
# from GNUInstallDirs, relative to the prefix or absolute. The two links are
# made here, in the build tree, and installed as links: install(FILES)
# copies a symbolic link as a link, which honours --prefix and DESTDIR and
# records the links in the install manifest like every other installed
# file.
#
# SYSUTILS_PROGRAM_PREFIX and SYSUTILS_PROGRAM_SUFFIX rename what is
# installed, programs and pages alike, so that the programs can sit beside
# the system's own. The bracket form answers to every name that ends in
# "[": a prefix gives PREFIX[ and its page PREFIX[.1. A suffix cannot go
# after the "[", and without a prefix the name would be the system's own
# "[": a build with a suffix alone installs no bracket program and no page
# for it, and its test page does not describe one. The build tree's bin/
# keeps the plain names.
include(GNUInstallDirs)

set(sysutils_test_name ${SYSUTILS_PROGRAM_PREFIX}test${SYSUTILS_PROGRAM_SUFFIX})
set(sysutils_install_name ${SYSUTILS_PROGRAM_PREFIX}install${SYSUTILS_PROGRAM_SUFFIX})
if(SYSUTILS_PROGRAM_SUFFIX STREQUAL "" OR NOT SYSUTILS_PROGRAM_PREFIX STREQUAL "")
  set(sysutils_bracket_name "${SYSUTILS_PROGRAM_PREFIX}[")
else()
  set(sysutils_bracket_name "")
  message(STATUS "No bracket program is installed: the bracket form answers to names "
                 "that end in \"[\", which a suffix alone cannot give without taking the "
                 "system's own \"[\"; set SYSUTILS_PROGRAM_PREFIX as well to have one")
endif()

# The pages' date (.Dd) is the release's date as mdoc spells it:
# "December 21, 2026".
set(sysutils_months January February March April May June July August September October
                    November December)
if(NOT SYSUTILS_DATE MATCHES "^([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
  message(FATAL_ERROR "SYSUTILS_DATE is '${SYSUTILS_DATE}', not a date YYYY-MM-DD")
endif()
set(sysutils_year ${CMAKE_MATCH_1})
math(EXPR sysutils_month "${CMAKE_MATCH_2} - 1")
math(EXPR sysutils_day "${CMAKE_MATCH_3}")
list(GET sysutils_months ${sysutils_month} sysutils_month)
set(sysutils_page_date "${sysutils_month} ${sysutils_day}, ${sysutils_year}")

# What the install-tree test checks the staged tree against, one
# NAME=value a line, as configured.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install-layout.txt
     CONTENT "bindir=${CMAKE_INSTALL_BINDIR}\nmandir=${CMAKE_INSTALL_MANDIR}\n\
prefix=${SYSUTILS_PROGRAM_PREFIX}\nsuffix=${SYSUTILS_PROGRAM_SUFFIX}\ndate=${SYSUTILS_DATE}\n\
bracket=${sysutils_bracket_name}\n")

# The linked files carry the targets' names (see sysutils_program); they
# are installed under the programs' names.
install(PROGRAMS $<TARGET_FILE:evaluator> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${sysutils_test_name})
install(PROGRAMS $<TARGET_FILE:installer> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${sysutils_install_name})

# install(PROGRAMS) leaves stripping to the caller, so `cmake --install
# --strip` is honoured here, as install(TARGETS) would.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(sysutils_bindir \"${CMAKE_INSTALL_BINDIR}\")
      if(NOT IS_ABSOLUTE \"\${sysutils_bindir}\")
        set(sysutils_bindir \"\${CMAKE_INSTALL_PREFIX}/\${sysutils_bindir}\")
      endif()
      foreach(sysutils_program ${sysutils_test_name} ${sysutils_install_name})
        execute_process(COMMAND \"${CMAKE_STRIP}\"
                                \"\$ENV{DESTDIR}\${sysutils_bindir}/\${sysutils_program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# The pages name this project and its version in their footer (.Os); both
# are filled in from project() here. Under a renamed build the pages'
# own names follow: the title (.Dt), the name lines (.Nm), the
# cross-references (.Xr) and every command the pages show. The test page
# names the bracket program as @SYSUTILS_BRACKET@ and marks what only it
# concerns with the comment lines ".\" bracket form" and ".\" end of
# bracket form"; without a bracket program that is left out. The configured pages are the ones installed
# and checked; build/man is a manual tree of its own.
set(sysutils_man_dir ${PROJECT_BINARY_DIR}/man/man1)
file(REMOVE_RECURSE ${sysutils_man_dir})
function(sysutils_page source name)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  # CMake's ^ anchors at the start of the text only, so a line start is
  # the newline before it. A match takes the newline that ends its line,
  # which the next line's match would need: a second pass renames those.
  set(text "\n${text}")
  if(sysutils_bracket_name STREQUAL "")
    string(REPLACE "\n.Nm test ,\n.Nm @SYSUTILS_BRACKET@\n" "\n.Nm test\n" text "${text}")
    set(begin "\n.\\\" bracket form\n")
    set(end "\n.\\\" end of bracket form\n")
    string(FIND "${text}" "${begin}" from)
    while(from GREATER -1)
      string(SUBSTRING "${text}" ${from} -1 rest)
      string(FIND "${rest}" "${end}" length)
      if(length EQUAL -1)
        message(FATAL_ERROR "${source}: a bracket form section without its end")
      endif()
      string(LENGTH "${end}" end_length)
      math(EXPR length "${length} + ${end_length} - 1")
      string(SUBSTRING "${rest}" ${length} -1 rest)
      string(SUBSTRING "${text}" 0 ${from} text)
      string(APPEND text "${rest}")
      string(FIND "${text}" "${begin}" from)
    endwhile()
    if(text MATCHES "@SYSUTILS_BRACKET@")
      message(FATAL_ERROR "${source}: the bracket program named outside its sections")
    endif()
  endif()
  # The name as roff text: "[" alone would read as a delimiter.
  string(REPLACE "[" "\\&[" SYSUTILS_BRACKET "${sysutils_bracket_name}")
  foreach(pass 1 2)
    foreach(plain test install)
      set(renamed ${SYSUTILS_PROGRAM_PREFIX}${plain}${SYSUTILS_PROGRAM_SUFFIX})
      string(TOUPPER ${plain} plain_title)
      string(TOUPPER ${renamed} renamed_title)
      string(REGEX REPLACE "\n\\.Nm ${plain}([ \n])" "\n.Nm ${renamed}\\1" text "${text}")
      string(REGEX REPLACE "\n\\.Dt ${plain_title} 1\n" "\n.Dt ${renamed_title} 1\n" text
                           "${text}")
      string(REGEX REPLACE "Xr ${plain} 1([ \n])" "Xr ${renamed} 1\\1" text "${text}")
    endforeach()
  endforeach()
  # Every command a page shows names the program as installed, so that a
  # reader who copies it runs this one: the examples (.Dl, .Ql, a second
  # command after "&&") and each line of a literal display that starts
  # with the name, usage text included. install's messages begin with the
  # name it was started under, so their entries follow; test's always
  # begin with "test", whatever its name, and stay.
  foreach(plain test install)
    set(renamed ${SYSUTILS_PROGRAM_PREFIX}${plain}${SYSUTILS_PROGRAM_SUFFIX})
    string(REGEX REPLACE "\n\\.(Dl|Ql) ${plain} " "\n.\\1 ${renamed} " text "${text}")
    string(REPLACE "&& ${plain} " "&& ${renamed} " text "${text}")
  endforeach()
  foreach(colon ":" "\\&:")
    string(REPLACE "\n.It Li install${colon}" "\n.It Li ${sysutils_install_name}${colon}" text
                   "${text}")
  endforeach()
  set(rest "${text}")
  set(text "")
  string(FIND "${rest}" "\n.Bd -literal" from)
  while(from GREATER -1)
    string(SUBSTRING "${rest}" 0 ${from} head)
    string(SUBSTRING "${rest}" ${from} -1 rest)
    string(FIND "${rest}" "\n.Ed\n" length)
    if(length EQUAL -1)
      message(FATAL_ERROR "${source}: a literal display without its end")
    endif()
    string(SUBSTRING "${rest}" 0 ${length} display)
    string(SUBSTRING "${rest}" ${length} -1 rest)
    foreach(plain test install)
      set(renamed ${SYSUTILS_PROGRAM_PREFIX}${plain}${SYSUTILS_PROGRAM_SUFFIX})
      string(REGEX REPLACE "\n(usage: | *)${plain} " "\n\\1${renamed} " display "${display}")
    endforeach()
    string(APPEND text "${head}${display}")
    string(FIND "${rest}" "\n.Bd -literal" from)
  endwhile()
  string(APPEND text "${rest}")
  string(SUBSTRING "${text}" 1 -1 text)
  file(CONFIGURE OUTPUT ${sysutils_man_dir}/${name}.1 CONTENT "${text}" @ONLY)
endfunction()
sysutils_page(${PROJECT_SOURCE_DIR}/evaluator/test.1 ${sysutils_test_name})
sysutils_page(${PROJECT_SOURCE_DIR}/installer/install.1 ${sysutils_install_name})
set(sysutils_pages ${sysutils_man_dir}/${sysutils_test_name}.1
                   ${sysutils_man_dir}/${sysutils_install_name}.1)
if(NOT sysutils_bracket_name STREQUAL "")
  file(CREATE_LINK ${sysutils_test_name}.1 ${sysutils_man_dir}/${sysutils_bracket_name}.1 SYMBOLIC)
  list(APPEND sysutils_pages ${sysutils_man_dir}/${sysutils_bracket_name}.1)
endif()
install(FILES ${sysutils_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A relative target, so the link stays right wherever the tree is
# installed. It dangles here, which is harmless: nothing uses it in place.
if(NOT sysutils_bracket_name STREQUAL "")
  set(sysutils_link_dir ${PROJECT_BINARY_DIR}/install-links)
  file(REMOVE_RECURSE ${sysutils_link_dir})
  file(MAKE_DIRECTORY ${sysutils_link_dir})
  file(CREATE_LINK ${sysutils_test_name} ${sysutils_link_dir}/${sysutils_bracket_name} SYMBOLIC)
  install(FILES ${sysutils_link_dir}/${sysutils_bracket_name} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
