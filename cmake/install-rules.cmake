# SPDX-License-Identifier: MIT
# Installation layout of the programs and their manual pages.
#
# bin/test, bin/[ -> test, bin/install; man1/test.1, man1/[.1 -> test.1,
# man1/install.1. The two links are made here, in the build tree, and
# installed as links: install(FILES) copies a symbolic link as a link,
# which honours --prefix and DESTDIR and records the links in the install
# manifest like every other installed file.
include(GNUInstallDirs)

# The linked files carry the targets' names (see sysutils_program); they
# are installed under the programs' names.
install(PROGRAMS $<TARGET_FILE:evaluator> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME test)
install(PROGRAMS $<TARGET_FILE:installer> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME install)

# install(PROGRAMS) leaves stripping to the caller, so `cmake --install
# --strip` is honoured here, as install(TARGETS) would.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(sysutils_bindir \"${CMAKE_INSTALL_BINDIR}\")
      if(NOT IS_ABSOLUTE \"\${sysutils_bindir}\")
        set(sysutils_bindir \"\${CMAKE_INSTALL_PREFIX}/\${sysutils_bindir}\")
      endif()
      foreach(sysutils_program test install)
        execute_process(COMMAND \"${CMAKE_STRIP}\"
                                \"\$ENV{DESTDIR}\${sysutils_bindir}/\${sysutils_program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# The pages name this project and its version in their footer (.Os); both
# are filled in from project() here. The configured pages are the ones
# installed and checked; build/man is a manual tree of its own.
set(sysutils_man_dir ${PROJECT_BINARY_DIR}/man/man1)
configure_file(${PROJECT_SOURCE_DIR}/evaluator/test.1 ${sysutils_man_dir}/test.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/installer/install.1 ${sysutils_man_dir}/install.1 @ONLY)
file(CREATE_LINK test.1 ${sysutils_man_dir}/[.1 SYMBOLIC)
install(FILES ${sysutils_man_dir}/test.1 ${sysutils_man_dir}/install.1 ${sysutils_man_dir}/[.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A relative target, so the link stays right wherever the tree is
# installed. It dangles here, which is harmless: nothing uses it in place.
set(sysutils_link_dir ${PROJECT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${sysutils_link_dir})
file(CREATE_LINK test ${sysutils_link_dir}/[ SYMBOLIC)
install(FILES ${sysutils_link_dir}/[ DESTINATION ${CMAKE_INSTALL_BINDIR})
