#!/bin/bash
# Runs the kernel checks on a copy of the tree under /tmp (hard links, so it costs no space),
# where the guest's own /tmp would hide it: proof that the checks pass wherever a clone lives.
# Where /tmp is another file system (no hard links), they run in place.
#   tests/kernel/from-tmp.sh BUILD_DIR
set -uo pipefail
BUILD=$(realpath "${1:?usage: from-tmp.sh BUILD_DIR}")
ROOT=$(realpath "$(dirname "$0")/../..")
export VELUMOR_KERNEL_CACHE=${VELUMOR_KERNEL_CACHE:-$BUILD/kernel-cache}
case "$ROOT/" in /tmp/*) exec "$ROOT/tests/kernel/run.sh" "$BUILD" ;; esac
copy=$(mktemp -d /tmp/velumor-tree.XXXXXX) || exec "$ROOT/tests/kernel/run.sh" "$BUILD"
chmod 755 "$copy" # the checks run programs as other users too
trap 'rm -rf "$copy"' EXIT
trap 'exit 130' INT TERM
if cp -al "$ROOT/src" "$ROOT/tests" "$copy/" 2>/dev/null &&
    cp -al "$BUILD" "$copy/build" 2>/dev/null; then
    echo "kernel: the tree and its build seen from $copy"
    "$copy/tests/kernel/run.sh" "$copy/build"
    exit $?
fi
echo "kernel: /tmp is another file system; the checks run in place"
rm -rf "$copy"
exec "$ROOT/tests/kernel/run.sh" "$BUILD"
