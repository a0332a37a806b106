#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs clang-tidy (with the root .clang-tidy) and cppcheck over the
# programs' sources; any finding fails. $1 is the source tree, $2 a build
# tree with compile_commands.json.
src=$1
build=$2
status=0
. "$src/tests/maintainer-tools.sh"
for tool in clang-tidy cppcheck; do
    need_tool static_analysis $tool $tool
done
sources=$(ls "$src"/evaluator/*.cpp "$src"/installer/*.cpp)
if ! out=$(clang-tidy -quiet -p "$build" $sources 2>&1); then
    status=1
fi
# clang-tidy reports its own count of warnings on stderr even when clean.
findings=$(printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' |
    grep -v -E '^(Suppressed|Use -header-filter)')
if [ -n "$findings" ]; then
    printf '%s\n' "$findings"
    status=1
fi
# useStlAlgorithm: the plain table loops are the house style.
# missingIncludeSystem: cppcheck need not resolve the C library's headers.
if ! cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppress=useStlAlgorithm --suppress=missingIncludeSystem \
    -I "$src/evaluator" -I "$src/installer" $sources; then
    status=1
fi
exit $status
