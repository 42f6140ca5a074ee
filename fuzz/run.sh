#!/usr/bin/env bash
# Fuzzes every target for a while: fuzz/run.sh [seconds per target (default 5)] [build directory]
# Builds the libFuzzer programs with clang (AddressSanitizer + UndefinedBehaviorSanitizer) in the
# build directory (default build-fuzz), runs each over its seeds, its regressions and the working
# corpus it grew before, and fails when any run found a crash, a broken invariant or a hang.
set -euo pipefail
seconds=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz}
targets=(settings delivery virtual_usb hostile_device)
jobs=$(nproc)

# The root project includes fuzz/ itself; until it does, a small wrapper project adds it.
source_dir=$root
if ! grep -q 'add_subdirectory(fuzz' "$root/CMakeLists.txt"; then
    source_dir=$build-wrapper
    mkdir -p "$source_dir"
    cat >"$source_dir/CMakeLists.txt" <<WRAP
cmake_minimum_required(VERSION 3.20)
project(KR5170FuzzWrapper LANGUAGES C CXX)
add_subdirectory($root main)
set(CMAKE_CXX_STANDARD 20)
add_compile_options(-Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
add_subdirectory($root/fuzz fuzz)
WRAP
fi

# A build directory made from another source (the wrapper, before the root took fuzz/ in) starts over.
if [[ -f $build/CMakeCache.txt ]] && ! grep -q "^CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir\$" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
CC=clang-14 CXX=clang++-14 cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKR5170_SANITIZE=address -DKR5170_BUILD_FUZZ=ON -DKR5170_BUILD_TESTS=OFF -DKR5170_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all >/dev/null

fuzz_dir=$(dirname "$(find "$build" -name fuzz_settings -type f -perm -u+x | head -1)")
# The instance lock is machine-wide; a private network namespace keeps the fuzzer's hold on it
# away from anything else running on the machine, where the system allows one.
isolate=()
if unshare -rn true 2>/dev/null; then
    isolate=(unshare -rn)
fi

failed=0
total=0
for target in "${targets[@]}"; do
    corpus=$build/fuzz-corpus/$target
    artifacts=$build/fuzz-artifacts/$target/
    mkdir -p "$corpus" "$artifacts"
    inputs=("$corpus" "$root/fuzz/seeds/$target")
    [[ -d $root/fuzz/regressions/$target ]] && inputs+=("$root/fuzz/regressions/$target")
    log=$build/fuzz-$target.log
    status=0
    "${isolate[@]}" "$fuzz_dir/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts" "${inputs[@]}" >"$log" 2>&1 ||
        status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    total=$((total + ${runs:-0}))
    if [[ $status -ne 0 ]]; then
        failed=1
        echo "fuzz_$target: FAILED after ${runs:-?} executions (log: $log)"
        grep -E 'invariant broken|ERROR: |SUMMARY: |Test unit written' "$log" | head -5 || true
        echo "  replay: $fuzz_dir/fuzz_$target <artifact>; keep it in fuzz/regressions/$target/ once fixed"
    else
        echo "fuzz_$target: ${runs:-0} executions in ${seconds} s, no failure"
    fi
done
echo "fuzzing executions: $total"
exit $failed
