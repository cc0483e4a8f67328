#!/usr/bin/env bash
# The Debian package as Debian's own checkers see it: cpack writes it from the build tree,
# lintian finds no error or warning (and, for a hardened build, no hardening tag), and
# appstreamcli and desktop-file-validate accept what it installs. Exit 77 (skipped) when
# a checker is missing, after running the others.
#   tests/packaging/check-deb.sh BUILD_DIR HARDENED(ON|OFF)
set -uo pipefail
build=${1:?build folder}
hardened=${2:-ON}
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (Debian: cmake dpkg-dev file)"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
missing=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$(ls "$out"/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -x "$deb" "$out/root"

if command -v lintian >/dev/null; then
    # lintian refuses nothing as root, but says so on stderr; the tags are on stdout.
    lintian --fail-on error,warning --display-info --show-overrides --tag-display-limit 0 "$deb" >"$out/lintian.txt" 2>"$out/lintian.err"
    status=$?
    cat "$out/lintian.txt"
    [ "$status" -eq 0 ] || { cat "$out/lintian.err"; fail "lintian found errors or warnings"; }
    if [ "$hardened" = ON ] && grep -q 'hardening-no-' "$out/lintian.txt"; then
        fail "a hardened build without the hardening"
    fi
else
    missing+=(lintian)
fi

if command -v appstreamcli >/dev/null; then
    for file in "$out"/root/usr/share/metainfo/*.xml; do
        appstreamcli validate --no-net "$file" || fail "appstreamcli: $(basename "$file")"
    done
else
    missing+=(appstream)
fi

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$out"/root/usr/share/applications/*.desktop || fail "desktop-file-validate"
fi
for file in "$out"/root/usr/share/bash-completion/completions/*; do
    bash -n "$file" || fail "bash cannot read $(basename "$file")"
done
for page in "$out"/root/usr/share/man/man1/*.1.gz; do
    command -v man >/dev/null || break
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings"; fail "man finds faults in $(basename "$page")"; }
done

[ "$failures" -eq 0 ] || exit 1
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: not installed: ${missing[*]} (./build.sh test installs them)"
    exit 77
fi
echo "PASS"
