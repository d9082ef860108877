#!/usr/bin/env bash
# aarch64 legs, cross-built on this machine and run under qemu-user. The
# compiler and the emulator are Debian's (g++-aarch64-linux-gnu, qemu-user);
# the arm64 root the emulator runs in (C library, C++ runtime, interpreter
# and its headers) is unpacked from Debian's arm64 packages of the machine's
# own release, fetched through an apt configuration of its own (the system's
# apt setup and package state are left as they are). NumPy, pytest and
# pytest-xdist are PyPI's aarch64 wheels, unpacked by the host's pip.
#
# Interface: .ci/run sources this file and calls aarch64_legs, which runs the
# checks aarch64-prepare, then per kernel set aarch64-<set> (the suite) and
# aarch64-<set>-native (the allocation check and the fuzz target's saved
# inputs through its model). It uses .ci/run's check, and its variables work,
# repo, python313 and missing. aarch64_root, aarch64_python and
# aarch64_site_packages are what other legs (the aarch64 wheel) run on, once
# the check aarch64-prepare passed ($aarch64_root/ready exists);
# aarch64_make_root makes the roots of other Debian suites' interpreters.
# The kernel sets are the array aarch64_kernel_sets; LOXBAR_AARCH64_WORKERS
# sets the suite's workers (default: one per core).
# Run on its own, this file runs .ci/run's aarch64 legs only.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  exec bash "$(dirname "$0")/run" aarch64
fi
declare -F private_apt > /dev/null || source "$repo/.ci/debian.sh"

aarch64_root="$work/aarch64-root"
aarch64_site_packages="$aarch64_root/site-packages"
aarch64_python="$aarch64_root/usr/bin/python3"  # the wrapper made by aarch64_prepare
aarch64_tools="$work/venv-aarch64-tools"
# What the suite imports besides loxbar; NumPy the newest with aarch64 wheels.
aarch64_wheels=(pytest pytest-xdist "numpy>=2,<3")
# The suite's workers: the emulator makes them CPU-bound, one per core.
aarch64_workers=${LOXBAR_AARCH64_WORKERS:-$(nproc)}

# aarch64_install_tools: the cross compiler and the emulator, when missing.
aarch64_install_tools() {
  command -v aarch64-linux-gnu-g++ > /dev/null && command -v qemu-aarch64 > /dev/null && return 0
  if [ "$(id -u)" != 0 ] || ! command -v apt-get > /dev/null; then
    echo "aarch64-linux-gnu-g++ or qemu-aarch64 is missing and cannot be installed here" >&2
    return 1
  fi
  echo "installing g++-aarch64-linux-gnu and qemu-user"
  system_apt_get update -qq > /dev/null
  DEBIAN_FRONTEND=noninteractive system_apt_get install -y -qq --no-install-recommends \
    g++-aarch64-linux-gnu qemu-user > /dev/null
}

# aarch64_download DIR SUITE PACKAGE...: the .deb files of an arm64 system
# of the Debian suite SUITE with PACKAGEs and everything they need, into DIR.
# apt resolves the dependencies against an empty package state, as for a new
# system.
aarch64_download() {
  local debs=$1 suite=$2 apt="$work/apt-arm64-$2" conf
  shift 2
  mkdir -p "$apt" "$debs/partial"
  : > "$apt/status"
  conf=$(apt_arch=arm64 apt_status="$apt/status" apt_archives="$debs" private_apt "$apt" "$suite" deb) \
    || return 1
  # --download-only against the empty state: nothing is installed anywhere.
  if ! APT_CONFIG="$conf" apt-get -q -y --download-only install "$@" > "$apt/download.log" 2>&1; then
    tail -20 "$apt/download.log" >&2
    return 1
  fi
}

# aarch64_make_root ROOT SUITE INTERPRETER PACKAGE...: an arm64 root in ROOT
# unpacked from SUITE's PACKAGEs, and in its usr/bin a wrapper named python3
# that runs usr/bin/INTERPRETER (python3: the suite's default) under the
# emulator; the cross compiler stands in as cc in ROOT/cross-bin. Fails when
# the packages cannot be had.
aarch64_make_root() {
  local root=$1 suite=$2 interpreter=$3 debs="$work/debs-arm64-$2" deb
  shift 3
  mkdir -p "$root"
  aarch64_download "$debs" "$suite" "$@" || return 1
  for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  echo "unpacked $(ls "$debs"/*.deb | wc -l) packages of $suite into $root"
  # Releases after bookworm put everything under /usr, and the links from
  # /lib and /bin that the loader's path goes through are made by the
  # installer, not by a package.
  local folder
  for folder in lib bin sbin; do
    [ -e "$root/$folder" ] || [ ! -d "$root/usr/$folder" ] || ln -s "usr/$folder" "$root/$folder"
  done
  local real
  real=$(readlink -f "$root/usr/bin/$interpreter")
  real=$root/usr/bin/$(basename "$real")
  # The wrapper stands in as the interpreter for everything that starts one
  # (pytest's workers, the suite's subprocesses, pip, CMake): the emulator
  # does not start arm64 programs by itself. The interpreter is told the
  # name it was started by, so sys.executable is the wrapper (or a virtual
  # environment's link to it), and it finds its prefix, and with it every
  # site folder, beside the wrapper in the root, not in the host's /usr.
  rm -f "$root/usr/bin/python3"
  ln -sf "$(basename "$real")" "$root/usr/bin/python3-aarch64"
  # A library preloaded by a test is for the emulated program (its loader
  # reads the variable), not for the emulator.
  cat > "$root/usr/bin/python3" <<EOF
#!/bin/sh
if [ -n "\${LD_PRELOAD:-}" ]; then
  exec env -u LD_PRELOAD qemu-aarch64 -L "$root" -E "LD_PRELOAD=\$LD_PRELOAD" -0 "\$0" "$real" "\$@"
fi
exec qemu-aarch64 -L "$root" -0 "\$0" "$real" "\$@"
EOF
  chmod +x "$root/usr/bin/python3"
  # The suite builds its preload shims with cc: for the emulated processes
  # that is the cross compiler.
  mkdir -p "$root/cross-bin"
  ln -sf "$(command -v aarch64-linux-gnu-gcc)" "$root/cross-bin/cc"
}

# aarch64_prepare: the tools, the arm64 root of the machine's own release
# with its default Python 3, the interpreter wrapper and the wheels. A
# download that fails leaves the marker "unavailable" (the legs are then
# reported as not run); only a complete root gets the marker "ready".
aarch64_prepare() {
  echo
  echo "=== check: aarch64-prepare (cross compiler, emulator, arm64 root)"
  local root=$aarch64_root codename version
  aarch64_install_tools
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ]; then
    echo "no Debian release named in /etc/os-release" >&2
    touch "$root/unavailable"
    return 0
  fi
  if ! aarch64_make_root "$root" "$codename" python3 python3 libpython3-dev libstdc++6; then
    touch "$root/unavailable"
    return 0
  fi
  version=$("$aarch64_python" -c 'import sys; print(*sys.version_info[:2], sep=".")')

  "$python313" -m venv "$aarch64_tools"
  "$aarch64_tools/bin/python" -m pip install -q --upgrade pip
  # CMake 4.1 or later for policy CMP0190 (FindPython asks the emulated interpreter).
  "$aarch64_tools/bin/python" -m pip install -q "cmake>=4.1" ninja
  local abi
  abi=cp${version/./}
  # Both platform tags: with the older alone, pip quietly settles for an older NumPy.
  "$aarch64_tools/bin/python" -m pip install -q --only-binary=:all: \
    --platform manylinux_2_28_aarch64 --platform manylinux2014_aarch64 \
    --python-version "$version" --implementation cp --abi "$abi" \
    --target "$aarch64_site_packages" "${aarch64_wheels[@]}"
  PYTHONPATH=$aarch64_site_packages "$aarch64_python" -c '
import os, platform, sys, numpy, pytest
print("interpreter:", sys.executable, sys.version.split()[0], platform.machine(), os.confstr("CS_GNU_LIBC_VERSION"))
print("numpy:", numpy.__version__, "pytest:", pytest.__version__)
assert platform.machine() == "aarch64", platform.machine()
'
  touch "$root/ready"
}

# aarch64_build NAME [CMAKE_ARGS...]: the module cross-built into
# $work/aarch64-NAME, warnings as errors. FindPython queries the emulated
# interpreter itself (through CMAKE_CROSSCOMPILING_EMULATOR) for the headers, the
# extension suffix and NumPy's headers.
aarch64_build() {
  local name=$1 build="$work/build-aarch64-$1" toolchain="$work/aarch64-toolchain.cmake"
  shift
  # CMP0190 NEW (FindPython asks the target's interpreter, through the
  # emulator) must be on the command line: the toolchain file is read after
  # cmake_minimum_required has settled the policies. Without it the module
  # loses its extension suffix.
  cat > "$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Debian's pyconfig.h includes its multiarch copy from the root's include
# folder; searched last, the compiler's own C library headers come first.
set(CMAKE_CXX_FLAGS_INIT "-idirafter $aarch64_root/usr/include")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "$aarch64_root")
set(Python_EXECUTABLE "$aarch64_root/usr/bin/python3-aarch64")
EOF
  # FindPython asks for NumPy's headers without the emulator (CMake 4.5).
  local numpy_include
  numpy_include=$(PYTHONPATH=$aarch64_site_packages "$aarch64_python" -c 'import numpy; print(numpy.get_include())')
  PATH="$aarch64_tools/bin:$PATH" PYTHONPATH=$aarch64_site_packages \
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_POLICY_DEFAULT_CMP0190=NEW -DPython_NumPy_INCLUDE_DIR="$numpy_include" \
      -DLOXBAR_WERROR=ON "$@" > "$build.log" 2>&1 || { tail -30 "$build.log" >&2; return 1; }
  PATH="$aarch64_tools/bin:$PATH" cmake --build "$build" >> "$build.log" 2>&1 \
    || { tail -30 "$build.log" >&2; return 1; }
  PATH="$aarch64_tools/bin:$PATH" cmake --install "$build" --prefix "$work/aarch64-$name" \
    >> "$build.log" 2>&1 || { tail -30 "$build.log" >&2; return 1; }
  ls "$work/aarch64-$name"/loxbar.*.so
}

# aarch64_suite NAME: the reader's tests on the emulated interpreter, in a
# fresh virtual environment that sees the wheels and the module of
# aarch64_build NAME (installed by CMake: the packaging, the companion and
# the README run on the aarch64 wheel).
aarch64_suite() {
  local name=$1 venv="$work/venv-aarch64-$1" site
  echo
  echo "=== leg: aarch64-$name (qemu-aarch64, $aarch64_workers workers)"
  "$aarch64_python" -m venv --without-pip "$venv"
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  printf '%s\n' "$work/aarch64-$name" "$aarch64_site_packages" > "$site/aarch64-leg.pth"
  cd "$repo"
  (
    export PATH="$venv/bin:$aarch64_root/cross-bin:$PATH"
    python -c 'import platform, sys, loxbar; print("loxbar:", loxbar.__file__, "on", sys.executable, platform.machine())'
    run_tests "aarch64-$name" -q -n "$aarch64_workers" "${reader_tests[@]}" ${LOXBAR_AARCH64_PYTEST_ARGS:-}
  )
}

# aarch64_native NAME [COMPILER_FLAGS...]: the native tests, and the fuzz
# target's checks over its seed inputs under AddressSanitizer and UBSan.
aarch64_native() {
  local name=$1 out="$work/aarch64-native-$1"
  shift
  mkdir -p "$out"
  CXX=aarch64-linux-gnu-g++ LOXBAR_NATIVE_RUNNER="qemu-aarch64 -L $aarch64_root" \
    bash "$repo/tests/native/run.sh" "$@"
  local core=("$repo"/src/{header,line_walk,numeric,rows,row_layout,kernel_choice}.cpp "$repo"/src/layout_kernels_*.cpp)
  aarch64-linux-gnu-g++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=address,undefined -fno-sanitize-recover=all -static-libasan -static-libubsan \
    -I"$repo/src" -I"$repo/tests/fuzz" "$@" \
    "${core[@]}" "$repo/tests/fuzz/fuzz_reader.cpp" "$repo/tests/fuzz/replay.cpp" -o "$out/replay"
  # The seeds only: a corpus the fuzz leg grows meanwhile holds hundreds of
  # inputs, which take the emulator and the sanitizers a quarter of an hour.
  local inputs=("$repo"/tests/fuzz/corpus/* --as-is)
  # The emulator's memory layout leaves no room for LeakSanitizer's checks.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    qemu-aarch64 -L "$aarch64_root" "$out/replay" "${inputs[@]}"
}

# aarch64_job NAME FUNCTION [ARGS...]: FUNCTION once the arm64 root is
# ready, or NAME reported as not run when its packages could not be had.
aarch64_job() {
  local name=$1
  shift
  if [ ! -e "$aarch64_root/ready" ]; then
    not_run "$name (arm64 packages not downloadable)"
    return 0
  fi
  "$@"
}

# On aarch64 only the portable kernel set exists, so the default build is
# the portable one: one build serves the suite.
aarch64_legs() {
  job aarch64-prepare "" aarch64_prepare
  job aarch64-build aarch64-prepare aarch64_job aarch64-build aarch64_build default
  job aarch64-suite aarch64-build aarch64_job aarch64-suite aarch64_suite default
  job aarch64-native aarch64-prepare aarch64_job aarch64-native aarch64_native default
}
