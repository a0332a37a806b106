# SPDX-License-Identifier: MIT
# What every build of the two programs shares, the main build and the
# fuzzing build alike: their sources and the flags that keep them free of
# the C++ runtime. Their version and date are project()'s and
# SYSUTILS_DATE in the top CMakeLists.txt, which both builds configure.

# Relative to evaluator/ and installer/.
set(SYSUTILS_EVALUATOR_SOURCES main.cpp cursor.cpp operand_count.cpp grammar.cpp operators.cpp
                               nesting.cpp file_tests.cpp numbers.cpp strings.cpp)
set(SYSUTILS_INSTALLER_SOURCES main.cpp options.cpp messages.cpp getopt.cpp paths.cpp operands.cpp
                               install_file.cpp temporaries.cpp copy.cpp compare.cpp strip.cpp
                               backup.cpp owner.cpp make_dirs.cpp mode.cpp path_buffer.cpp
                               run_strip.cpp private_dir.cpp remove_tree.cpp new_file.cpp
                               attributes.cpp place.cpp settings.cpp diagnostics.cpp verbose.cpp
                               backup_method.cpp backup_numbers.cpp)

# No exceptions, no type information, no guarded statics: nothing that
# would need the C++ runtime at run time.
set(SYSUTILS_PROGRAM_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
