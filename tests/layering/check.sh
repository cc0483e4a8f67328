#!/usr/bin/env bash
# Builds every layer probe and holds the result against the table: "from to builds|fails".
# A probe that should fail must fail on the missing header, not on anything else.
set -u
export LC_ALL=C # the compiler's own words for a missing header
build=$1
table=$2
bad=0
while read -r from to expect; do
    out=$(cmake --build "$build" --target "probe_${from}_${to}" 2>&1)
    rc=$?
    if [ "$expect" = builds ]; then
        if [ $rc -ne 0 ]; then
            echo "FAIL: $from should see $to, but the probe does not build:"
            echo "$out" | tail -5
            bad=1
        fi
    elif [ $rc -eq 0 ]; then
        echo "FAIL: $from includes $to and it compiles"
        bad=1
    elif ! grep -q "${to}/[a-z]*\.h: No such file" <<<"$out"; then
        echo "FAIL: $from -> $to failed, but not for the missing header:"
        echo "$out" | tail -5
        bad=1
    else
        echo "ok: $from cannot include $to"
    fi
done <"$table"
exit $bad
