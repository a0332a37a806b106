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
install(FILES ${PROJECT_SOURCE_DIR}/evaluator/test.1 ${PROJECT_SOURCE_DIR}/installer/install.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Relative targets, so the links stay right wherever the tree is installed.
# They dangle in the build tree, which is harmless: nothing there uses them.
set(sysutils_link_dir ${PROJECT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${sysutils_link_dir}/bin ${sysutils_link_dir}/man1)
file(CREATE_LINK test ${sysutils_link_dir}/bin/[ SYMBOLIC)
file(CREATE_LINK test.1 ${sysutils_link_dir}/man1/[.1 SYMBOLIC)

install(FILES ${sysutils_link_dir}/bin/[ DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${sysutils_link_dir}/man1/[.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
