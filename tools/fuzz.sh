#!/bin/sh
# Builds the libFuzzer programs of tests/fuzz with clang in BUILD_DIR
# (QUORVIL_FUZZ=ON: the whole build instrumented, so keep it apart from the
# ordinary build directories) and runs each for SECONDS seconds (one after
# the other, or PARALLEL at a time), seeded read-only from
# tests/fuzz/corpus/<target>/. New inputs go to BUILD_DIR/fuzz-runs/<target>/new,
# crashes to BUILD_DIR/fuzz-runs/<target>/ (the repository is not written). Prints each target's last libFuzzer
# figures; when a target crashes (or hangs, or runs out of memory) it prints
# the input in hex and exits 1 after all targets ran.
#
#   tools/fuzz.sh BUILD_DIR SECONDS          # JOBS=n for the build (default 2),
#                                            # TARGETS="a b" for only those targets,
#                                            # PARALLEL=n to run n targets at a time
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
case "$2" in
    '' | *[!0-9]*)
        echo "$0: SECONDS must be a number" >&2
        exit 2
        ;;
esac
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)
seconds=$2
jobs=${JOBS:-2}
parallel=${PARALLEL:-1}

# The targets as tests/fuzz/CMakeLists.txt lists them; TARGETS="a b" runs only those.
targets=${TARGETS:-$(sed -n '/^set(QUORVIL_FUZZ_TARGETS/,/)/p' "$source_dir/tests/fuzz/CMakeLists.txt" |
    sed -e 's/set(QUORVIL_FUZZ_TARGETS//' -e 's/)//' | tr -s ' \n' ' ')}

# The root adds tests/fuzz itself, or the directory is included after it.
extra=""
if ! grep -q '^[[:space:]]*add_subdirectory(tests/fuzz)' "$source_dir/CMakeLists.txt"; then
    extra="-DCMAKE_PROJECT_INCLUDE=$source_dir/tests/fuzz/deferred.cmake"
fi

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIL_FUZZ=ON $extra >"$build_dir/fuzz-configure.log" 2>&1 ||
    {
        cat "$build_dir/fuzz-configure.log" >&2
        exit 1
    }
cmake --build "$build_dir" --target $(for t in $targets; do printf "fuzz_%s " "$t"; done) -j "$jobs"

# One target's run; its exit status goes to the run directory.
run_target() {
    run="$build_dir/fuzz-runs/$1"
    rm -rf "$run"
    mkdir -p "$run/new"
    status=0
    "$build_dir/fuzz_$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$run/" \
        "$run/new" "$source_dir/tests/fuzz/corpus/$1" >"$run/fuzz.log" 2>&1 || status=$?
    echo "$status" >"$run/status"
}

# PARALLEL targets at a time, then the reports in the list's order.
running=0
for t in $targets; do
    echo "== fuzz_$t for ${seconds}s"
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait
        running=0
    fi
done
wait

failed=""
summary=""
for t in $targets; do
    run="$build_dir/fuzz-runs/$t"
    log="$run/fuzz.log"
    status=$(cat "$run/status")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    summary="$summary$t: $last
"
    found=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | sort)
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        failed="$failed $t"
        echo "fuzz_$t FAILED (exit $status); log: $log"
        grep -E 'ERROR:|invariant broken|ended the process|SUMMARY|^ +#[0-9]+ ' "$log" | head -n 30 || true
        for f in $found; do
            echo "input $f:"
            od -An -tx1 -v "$f"
        done
    fi
done

echo "== summary"
printf '%s' "$summary"
if [ -n "$failed" ]; then
    echo "crashed:$failed"
    exit 1
fi
echo "no crash"
