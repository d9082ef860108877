#!/usr/bin/env bash
# Builds the reader fuzz target with libFuzzer, AddressSanitizer and UBSan.
#   tests/fuzz/build.sh OUTPUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../src"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src" -I"$here" \
  "$src/header.cpp" "$src/line_walk.cpp" "$src/numeric.cpp" "$src/rows.cpp" "$src/row_layout.cpp" \
  "$src/layout_kernels_x86.cpp" ${LOXBAR_FUZZ_FLAGS:-} \
  "$here/fuzz_reader.cpp" -o "$1"
