#!/usr/bin/env bash
# Installs what the program needs, builds the program alone and runs it on the bundled sample test,
# in a scratch folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
echo "run-sample: configuring the build (cmake) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "run-sample: building the program"
cmake --build build --parallel "$(nproc)" --target mctest
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mctest-sample-XXXXXX")
root=$(pwd)
cp examples/base.in "$scratch/"
echo "Running mctest in $scratch; the answers go to $scratch/results.txt"
status=0
(cd "$scratch" && "$root/build/mctest") || status=$?
echo "mctest exited with code $status; results: $scratch/results.txt"
exit "$status"
