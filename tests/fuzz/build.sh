#!/usr/bin/env bash
# Builds the reader fuzz target with libFuzzer, AddressSanitizer and UBSan.
# The target runs every input through every kernel set the processor runs.
#   tests/fuzz/build.sh OUTPUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../src"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src" -I"$here" \
  "$src/header.cpp" "$src/line_walk.cpp" "$src/numeric.cpp" "$src/rows.cpp" "$src/row_layout.cpp" \
  "$src/kernel_choice.cpp" "$src/layout_kernels_portable.cpp" "$src/layout_kernels_sse2.cpp" \
  "$src/layout_kernels_ssse3.cpp" "$src/layout_kernels_avx2.cpp" ${LOXBAR_FUZZ_FLAGS:-} \
  "$here/fuzz_reader.cpp" -o "$1"
