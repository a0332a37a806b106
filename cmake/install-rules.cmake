# Installation layout of the programs and their manual pages.
#
# bin/test, bin/[ -> test, bin/install; man1/test.1, man1/[.1 -> test.1,
# man1/install.1. The two links are made here, in the build tree, and
# installed as links: install(FILES) copies a symbolic link as a link,
# which honours --prefix and DESTDIR and records the links in the install
# manifest like every other installed file.
include(GNUInstallDirs)

install(TARGETS evaluator installer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
