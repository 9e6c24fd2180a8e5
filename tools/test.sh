#!/usr/bin/env bash
# Sets up, builds and runs every test of mctest. Arguments go to the configure step, e.g.
# -DMCTEST_WERROR=ON as CI gives. CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, as cmake and
# ctest read them, set how many jobs the build and the tests run at once (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh tests
echo "test: configuring the build (cmake) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DMCTEST_BENCH=ON "$@" \
  >/dev/null
echo "test: building the program, the tests and the benchmarks"
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "test: running every test (ctest)"
ctest --test-dir build --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
