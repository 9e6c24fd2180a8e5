#!/usr/bin/env bash
# Hardening checks: the whole project and its tests under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (build-asan), then each fuzz target for a bounded time (build-fuzz).
# Any finding fails the run.
#
#   tools/hardening.sh [sanitize] [fuzz] [-DNAME=VALUE...]
#       both when neither is named; the -D settings go to the configure steps (CI: -DMCTEST_WERROR=ON)
#   FUZZ_SECONDS=600 tools/hardening.sh fuzz
#       fuzz longer (default 60 s per target, run side by side)
#
# Crash inputs are kept in build-fuzz/artifacts/; reproduce one with
#   build-fuzz/fuzz/LineReaderFuzz build-fuzz/artifacts/line_reader/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fuzz_seconds=${FUZZ_SECONDS:-60}
if ! [[ $fuzz_seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_SECONDS must be a whole number of seconds, not '$fuzz_seconds'" >&2
  exit 2
fi
jobs=$(nproc)

want_sanitize=0
want_fuzz=0
cmake_args=()
for arg in "$@"; do
  case $arg in
    sanitize) want_sanitize=1 ;;
    fuzz) want_fuzz=1 ;;
    -D*) cmake_args+=("$arg") ;;
    *)
      echo "usage: $0 [sanitize] [fuzz] [-DNAME=VALUE...]" >&2
      exit 2
      ;;
  esac
done
[ $want_sanitize -eq 0 ] && [ $want_fuzz -eq 0 ] && want_sanitize=1 && want_fuzz=1

say() { printf '\n=== %s\n' "$*"; }

purposes=(tests)
[ $want_fuzz -eq 1 ] && purposes+=(fuzz)
tools/install-deps.sh "${purposes[@]}"

# The release's default clang and its symbolizer (tools/install-deps.sh fuzz), whatever version.
symbolizer=""
[ -x /usr/bin/llvm-symbolizer ] && symbolizer=/usr/bin/llvm-symbolizer

# Every test under the sanitizers. Reports go to files as well as failing the process, so a
# finding in a program a test starts counts even when that test ignores how it ended; and
# abort_on_error keeps a finding from passing for the program's own exit code 1.
run_sanitize() {
  say "sanitizer build (build-asan)"
  local build=$root/build-asan
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMCTEST_SANITIZE=ON -DBUILD_TESTING=ON \
    -DMCTEST_BENCH=ON "${cmake_args[@]}" >/dev/null || return 1
  cmake --build "$build" --parallel "$jobs" || return 1

  local logs=$build/sanitizer-logs
  rm -rf "$logs" && mkdir -p "$logs" || return 1
  # Leaks of the desktop's own libraries at exit, not ours: a leak our code makes through them
  # still shows, since only allocations made inside these libraries match.
  cat >"$build/lsan.supp" <<'EOF'
leak:libdbus-1.so
leak:libfontconfig.so
leak:libwayland-client.so
EOF
  local common="halt_on_error=1:abort_on_error=1:log_path=$logs/report"
  [ -n "$symbolizer" ] && common+=":external_symbolizer_path=$symbolizer"

  say "tests under the sanitizers"
  local rc=0
  env ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="$common:print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$build/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" || rc=1

  if compgen -G "$logs/report*" >/dev/null; then
    echo "sanitizer reports:"
    local f
    for f in "$logs"/report*; do
      echo "--- $f"
      cat "$f"
    done
    rc=1
  fi
  return $rc
}

# One target for a bounded time on a copy of its seeds, so the repository's corpus never changes.
fuzz_one() {
  local target=$1 corpus=$2 max_len=$3
  shift 3
  local work=$fuzz_tmp/$corpus art=$root/build-fuzz/artifacts/$corpus log=$root/build-fuzz/logs/$corpus.log
  mkdir -p "$work" "$art" "$(dirname "$log")" || return 1
  cp "$root/fuzz/corpus/$corpus"/* "$work"/ || return 1
  local rc=0
  env ASAN_OPTIONS="${symbolizer:+external_symbolizer_path=$symbolizer}" \
    "$root/build-fuzz/fuzz/$target" -max_total_time="$fuzz_seconds" -max_len="$max_len" -timeout=25 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$art/" "$@" "$work" >"$log" 2>&1 ||
    rc=1
  if compgen -G "$art/*" >/dev/null; then rc=1; fi
  if [ $rc -ne 0 ]; then
    echo "$target FAILED; its log ($log) ends:"
    tail -n 60 "$log"
    ls -l "$art"
  else
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs," \
      "corpus $(find "$work" -type f | wc -l) inputs, no finding"
  fi
  return $rc
}

run_fuzz() {
  say "fuzz build (build-fuzz)"
  local build=$root/build-fuzz
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMCTEST_FUZZ=ON -DMCTEST_WINDOW=OFF "${cmake_args[@]}" >/dev/null || return 1
  cmake --build "$build" --parallel "$jobs" || return 1
  rm -rf "$build/artifacts" "$build/logs"

  local rc=0 pid pids=()
  say "seeds once each"
  ctest --test-dir "$build" --output-on-failure || rc=1

  say "fuzzing, ${fuzz_seconds} s per target"
  fuzz_tmp=$(mktemp -d)
  fuzz_one LineReaderFuzz line_reader 8192 &
  pids+=($!)
  fuzz_one StrToIntFuzz str_to_int 256 -dict="$root/fuzz/str_to_int.dict" &
  pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  rm -rf "$fuzz_tmp"
  return $rc
}

fuzz_tmp=""
trap '[ -z "$fuzz_tmp" ] || rm -rf "$fuzz_tmp"' EXIT

failed=()
if [ $want_sanitize -eq 1 ]; then
  run_sanitize || failed+=(sanitize)
fi
if [ $want_fuzz -eq 1 ]; then
  run_fuzz || failed+=(fuzz)
fi

if [ ${#failed[@]} -ne 0 ]; then
  say "hardening FAILED: ${failed[*]}"
  exit 1
fi
say "hardening passed"
