#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, ASan and UBSan in build-fuzz/ and runs
# them all in parallel, each for a bounded time, from its seed corpus in fuzz/corpus/<target>/.
# Fails when a target crashes, leaks, times out or breaks a property, and prints the input.
#   scripts/fuzz.sh [target...]      TESSARINE_FUZZ_SECONDS (default 60) per target
# Reproduce one finding: build-fuzz/fuzz/fuzz_<target> <input file>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TESSARINE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${TESSARINE_FUZZ_SECONDS:-60}"
# clang 19: the first Debian bookworm clang whose C++23 mode enables libstdc++ 12's std::expected.
cxx="${TESSARINE_FUZZ_CXX:-clang++-19}"
cc="${TESSARINE_FUZZ_CC:-clang-19}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DTESSARINE_FUZZ=ON \
    -DTESSARINE_BUILD_TESTS=OFF -DTESSARINE_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}"

runs="$build_dir/runs"
# Symbolised stack traces in the reports.
symbolizer="$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
pids=()
for target in "${targets[@]}"; do
  run="$runs/$target"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1
           -artifact_prefix="$run/")
  [ -f "$root/fuzz/$target.dict" ] && options+=(-dict="$root/fuzz/$target.dict")
  # New inputs go to the run's own corpus; the seeds in the repository are only read.
  (cd "$run" && exec "$build_dir/fuzz/fuzz_$target" "${options[@]}" \
    "$run/corpus" "$root/fuzz/corpus/$target" >"$run/log" 2>&1) &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  run="$runs/$target"
  if wait "${pids[$i]}"; then
    echo "fuzz: $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$run/log" \
      | grep -o '[0-9]*$') runs, no finding"
    continue
  fi
  failed+=("$target")
  echo "fuzz: $target found a fault; the fuzzer's report:"
  grep -v -e '^#[0-9]' -e '^INFO:' "$run/log" | tail -n 80
  for input in "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-* "$run"/slow-unit-*; do
    [ -f "$input" ] || continue
    echo "fuzz: $target: reproducer $input ($(stat -c %s "$input") bytes), as base64:"
    base64 -w 76 "$input"
    echo "fuzz: reproduce with $build_dir/fuzz/fuzz_$target $input"
  done
done
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
