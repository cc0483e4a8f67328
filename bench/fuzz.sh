#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each in turn for the given
# number of seconds: one job, niced, starting from the seed corpus in fuzz/corpus/<target>
# and growing its own corpus in the work folder. A slow input (over 10 s) counts as a
# finding. Findings (crash-*, timeout-*, oom-*) stay in <work>/<target>/findings.
#
#   bench/fuzz.sh SECONDS [TARGET...]     targets: scriptline scriptcheck serverrequest clientreply
#
# FUZZ_BUILD (default build-fuzz) and FUZZ_WORK (default <build>/run) move the folders.
# Debian: apt-get install -y clang libclang-rt-14-dev
set -euo pipefail

seconds=${1:?usage: bench/fuzz.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
work=${FUZZ_WORK:-$build/run}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(scriptline scriptcheck serverrequest clientreply)

command -v clang++ >/dev/null ||
    { echo "fuzz.sh: needs clang: apt-get install -y clang libclang-rt-14-dev" >&2; exit 2; }
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
nice -n 10 ninja -C "$build" -j2 >/dev/null

found=0
for target in "${targets[@]}"; do
    dir=$work/$target
    mkdir -p "$dir/corpus" "$dir/findings"
    echo "== fuzz_$target, $seconds s (work: $dir)"
    # -jobs=1 runs the fuzzer as one child process and writes its log to fuzz-0.log here.
    (cd "$dir" && rm -f fuzz-0.log &&
        nice -n 10 "$build/fuzz_$target" -jobs=1 -workers=1 -max_total_time="$seconds" \
            -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
            corpus "$root/fuzz/corpus/$target" >/dev/null 2>&1) || true
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::|ERROR|check failed|SUMMARY' "$dir/fuzz-0.log" || true
    echo "corpus: $(ls "$dir/corpus" | wc -l) inputs"
    if [ -n "$(ls -A "$dir/findings")" ]; then
        echo "FINDINGS:"
        ls -l "$dir/findings"
        found=1
    fi
done
exit $found
