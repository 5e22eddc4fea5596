#!/bin/sh
# Records the profile that a release built with GCC is optimised from: the programs are
# built once more to record their runs (BUILD/training), and a short chat bench runs them
# in every mode it knows (LOCAL consoles, callers on standard I/O, TCP, telnet and telnet
# with UTF-8; paced keys, pastes, a display file). What they record goes to BUILD/profile,
# which the release's build then reads (QUORVIL_PROFILE=use).
#
# usage: train-profile.sh BUILD JOBS, from the source tree's root (as `make PGO=1` runs it)
# GENERATOR (the environment) names CMake's generator for a new training directory.
#
# The same programs are trained once: a later call that finds a profile newer than them
# does nothing. A training that cannot run (no pseudo-terminals, say) leaves no profile,
# and the release is built as without one; that is said, and is no failure.
set -eu

build=${1:?usage: train-profile.sh BUILD JOBS}
jobs=${2:-1}
mkdir -p "$build"
build=$(cd "$build" && pwd)
training=$build/training
profile=$build/profile

generator=""
if [ ! -f "$training/CMakeCache.txt" ] && [ -n "${GENERATOR:-}" ]; then
    generator=$GENERATOR
fi
# The training build sees the headers through the release's own link directories: the
# profile of a function from a header holds the path it was compiled from.
cmake -S . -B "$training" ${generator:+-G "$generator"} \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUORVIL_PROFILE=generate \
    -DQUORVIL_PROFILE_DIR="$profile" \
    -DQUORVIL_LAYER_DIR="$build/layers" >/dev/null
cmake --build "$training" -j "$jobs" --target quorvil pcbboard chat_bench >/dev/null

trained=$profile/trained
trained_since_built() {
    for program in quorvil pcbboard chat_bench; do
        [ -n "$(find "$trained" -newer "$training/$program" 2>/dev/null)" ] || return 1
    done
}
if [ -f "$trained" ] && trained_since_built; then
    exit 0
fi

rm -rf "$profile"
mkdir -p "$profile"
echo "train-profile: training the release's profile (about half a minute)" >&2
if "$training/chat_bench" --build "$training" --nodes 2,16 --caller-nodes 4 --runs 1 \
    --keys 300 --pastes 5 --long-pastes 3 --display-kib 50 --display-runs 2 \
    >"$profile/training.log" 2>&1; then
    touch "$trained"
else
    find "$profile" -name '*.gcda' -delete
    echo "train-profile: the training run failed ($profile/training.log);" \
        "the release is built without a profile" >&2
fi
