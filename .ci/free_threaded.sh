#!/usr/bin/env bash
# The free-threaded leg: CPython built with --disable-gil from Debian's source
# package (python3.14 once the archive serves its source, python3.13 until
# then; the run's summary says which), NumPy's newest wheel for it, the whole
# suite, the thread race in many fresh interpreters, and the check that the
# lock stays off. The interpreter is built once per run, in the work folder.
#
# .ci/run sources this file (after .ci/debian.sh) and calls
# free_threaded_legs; it owns job, leg, build_wheel, note and not_run. Run on
# its own, this file runs .ci/run's free-threaded legs only.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  exec bash "$(dirname "$0")/run" free-threaded
fi

free_threaded_root="$work/python-ft"
free_threaded_sources=(python3.14 python3.13)  # the newest first
# Fresh interpreters per thread count in the race test (16 and 64 threads).
free_threaded_race_processes=125

# free_threaded_download DIR: the first source package of free_threaded_sources
# that the archive serves, in its newest version that downloads, into DIR;
# prints "PACKAGE VERSION". The index may list versions whose files are gone.
free_threaded_download() {
  local dir=$1 conf package version tried=()
  conf=$(private_apt "$work/apt-sid-source" sid deb-src) || return 1
  for package in "${free_threaded_sources[@]}"; do
    for version in $(APT_CONFIG="$conf" apt-cache showsrc "$package" 2>/dev/null \
                     | awk '/^Version:/ { print $2 }' | sort -rV); do
      rm -rf "$dir" && mkdir -p "$dir"
      if (cd "$dir" && APT_CONFIG="$conf" apt-get -q source --download-only "$package=$version") \
           > "$work/apt-sid-source/download.log" 2>&1; then
        [ ${#tried[@]} -eq 0 ] || echo "not served: ${tried[*]}" >&2
        echo "$package $version"
        return 0
      fi
      tried+=("$package=$version")
    done
    tried+=("$package (no version listed)")
  done
  echo "not served: ${tried[*]}" >&2
  return 1
}

# free_threaded_prepare: builds the interpreter into free_threaded_root. A
# source that cannot be downloaded leaves the marker "unavailable"; a build
# that fails fails the job; a complete one writes the interpreter's path to
# the file "python".
free_threaded_prepare() {
  local root=$free_threaded_root sources="$work/ft-source" build="$work/ft-build" found
  mkdir -p "$root" "$build"
  if ! found=$(free_threaded_download "$sources"); then
    touch "$root/unavailable"
    return 0
  fi
  echo "source package: $found"
  # The upstream tarball as Debian ships it; Debian's patches fit its own
  # layout (multiarch folders, dist-packages) and are not needed here.
  tar -xf "$sources"/*.orig.tar.* -C "$build" --strip-components=1
  cd "$build"
  # CPython's own test modules are not built, and the rest is built at -O2
  # without debug information (CPython's default is -g -O3): a quarter less
  # compiler time, on the leg that takes longest, for an interpreter that only
  # runs tests.
  local options=(--disable-gil --disable-test-modules --prefix="$root" OPT="-DNDEBUG -O2 -Wall")
  echo "configure ${options[*]}; make -j$(nproc)"
  if ! { ./configure -q "${options[@]}" && make -s -j"$(nproc)" && make -s install; } \
       > "$work/ft-build.log" 2>&1; then
    tail -40 "$work/ft-build.log" >&2
    return 1
  fi
  local python
  python=$(ls "$root"/bin/python3.*t)
  "$python" -c '
import sys, sysconfig, ssl, ensurepip, ctypes, sqlite3, lzma, zlib
assert sysconfig.get_config_var("Py_GIL_DISABLED") == 1 and not sys._is_gil_enabled()
print("interpreter:", sys.executable, sys.version)
print("stdlib:", ssl.OPENSSL_VERSION, "zlib", zlib.ZLIB_RUNTIME_VERSION)
'
  note "free-threaded leg: CPython $("$python" -c 'import sys; print(sys.version.split()[0])')t built from Debian's $found"
  [[ $found == python3.14* ]] || note "free-threaded leg: python3.14's source is not served by sid, so 3.14t is not what ran"
  echo "$python" > "$root/python"
}

# free_threaded_job NAME FUNCTION [ARGS...]: FUNCTION with the interpreter as
# $free_threaded_python and NumPy from wheels only (NumPy's newest release may
# have no free-threaded wheel, and pip would build it from source); or NAME
# reported as not run when no source was served.
free_threaded_job() {
  local name=$1
  shift
  if [ ! -e "$free_threaded_root/python" ]; then
    not_run "$name (no CPython source package served by sid)"
    return 0
  fi
  free_threaded_python=$(cat "$free_threaded_root/python")
  export PIP_ONLY_BINARY=numpy
  "$@"
}

free_threaded_build() { build_wheel free-threaded "$free_threaded_python"; }

# The whole suite, the race at a larger scale.
free_threaded_suite() {
  LOXBAR_RACE_PROCESSES=$free_threaded_race_processes \
    leg free-threaded "$free_threaded_python" numpy "$work/dist-free-threaded"
  python -c 'import sys; assert not sys._is_gil_enabled(); print("GIL off:", sys.version)'
}

free_threaded_legs() {
  job free-threaded-interpreter "" free_threaded_prepare
  job free-threaded-build free-threaded-interpreter free_threaded_job free-threaded-build \
    free_threaded_build
  job free-threaded free-threaded-build free_threaded_job free-threaded free_threaded_suite
}
