#!/usr/bin/env bash
# Installs loxbar from this checkout into the active environment as a test
# build (LOXBAR_TEST_HOOKS=ON): the suite then runs every layout case on
# each kernel set the processor runs and counts which path read the rows.
# Further arguments go to pip (e.g. -C build-dir=DIR).
#   tests/install_test_build.sh [PIP_ARGS...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
python -m pip install -q "$repo[test]" -C cmake.define.LOXBAR_TEST_HOOKS=ON "$@"
