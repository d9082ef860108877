#!/usr/bin/env bash
# Builds and runs the native tests of the reader core: no allocation per line
# or field, and every input through every kernel set this processor runs
# (with the test hooks, which also force a row to change under a layout).
# Extra compiler flags come from the arguments, e.g. -DLOXBAR_PORTABLE_ONLY;
# CXX names another compiler and LOXBAR_NATIVE_RUNNER a command that runs
# what it builds (a cross compiler and its emulator).
#   tests/native/run.sh [FLAGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../src"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
core=("$src"/{header,line_walk,numeric,rows,row_layout,kernel_choice}.cpp "$src"/layout_kernels_*.cpp)
flags=(-std=c++20 -O2 -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -I"$src" -I"$here/../fuzz" "$@")
"${CXX:-g++}" "${flags[@]}" "$here/no_allocation.cpp" "${core[@]}" -o "$out/no_allocation"
${LOXBAR_NATIVE_RUNNER:-} "$out/no_allocation"
"${CXX:-g++}" "${flags[@]}" -DLOXBAR_TEST_HOOKS "$here/kernel_sets.cpp" "${core[@]}" "$src/test_hooks.cpp" -o "$out/kernel_sets"
${LOXBAR_NATIVE_RUNNER:-} "$out/kernel_sets"
