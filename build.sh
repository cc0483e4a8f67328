#!/usr/bin/env bash
# Set-up, build, run and test in one place.
#   ./build.sh run [velumor options]   install what is missing, build, start velumor
#   ./build.sh test                    install what is missing, build, run every test
#   ./build.sh sanitize                the same tests built with AddressSanitizer + UBSan
#   ./build.sh tsan                    the tests labelled "threads" under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev
          libmosquitto-dev pkg-config libhidapi-dev libsystemd-dev dpkg-dev file
          xdg-utils desktop-file-utils libfile-mimeinfo-perl shared-mime-info)
# What the journeys through the built program need: a virtual display, a window manager,
# a tray, the accessibility bus and its Python binding, pointer and screenshot tools;
# the kernel tests' emulated PC (the kernel package itself is fetched by the test); VCD
# readers; a real MQTT broker with its command-line clients for the broker tests; Node and
# npm, which install the pinned Node-RED the README's flow runs on; the Debian package's
# checkers.
test_packages=(xvfb xauth openbox trayer dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0
               xdotool imagemagick qemu-system-x86 busybox-static xz-utils sigrok-cli gtkwave
               mosquitto mosquitto-clients lintian appstream man-db)
# A Node that brings its own npm (NodeSource's) stays; Debian's comes in two packages.
command -v npm >/dev/null || test_packages+=(nodejs npm)
# The gpio backend's library; its command-line tools for the kernel tests' GPIO checks.
packages+=(libgpiod-dev)
# FTDI bit-bang boards (the package's dependency on libftdi1-2 follows from dpkg-shlibdeps).
packages+=(libftdi1-dev)
test_packages+=(gpiod)
install_missing() {
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    local dir=$1; shift
    local launcher=()
    # ccache makes rebuilds in several checkouts cheap where it is installed.
    # Paths relative to the checkout let clones in other folders share the cache.
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

cmd=${1:-run}
[ $# -gt 0 ] && shift
case "$cmd" in
run)
    install_missing
    build build
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
        echo "No display here. Start it without one:"
        echo "  build/src/velumor --headless            (see README: Headless use)"
        echo "  QT_QPA_PLATFORM=offscreen build/src/velumor   or   xvfb-run build/src/velumor"
        exit 0
    fi
    exec build/src/velumor "$@"
    ;;
test)
    install_missing "${test_packages[@]}"
    build build
    cd build && ctest --output-on-failure -j "$(nproc)" "$@"
    ;;
sanitize)
    install_missing "${test_packages[@]}"
    # -O0 compiles much faster; the suite is short either way.
    build build-sanitize -DVELUMOR_SANITIZE=ON -DVELUMOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    # Leak reports from the system's font and display libraries are not ours to fix.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # The kernel tests run the same programs in an emulated PC, the layering probes only
    # compile, the package and the Node-RED flow do not change with the sanitizers: once,
    # in "test", is enough.
    cd build-sanitize && ctest --output-on-failure -j "$(nproc)" -LE 'kernel|layering|packaging|nodered' "$@"
    ;;
tsan)
    install_missing "${test_packages[@]}"
    # Only the tests that run work on other threads (ctest label "threads"), and nothing
    # else is built: the pass stays short.
    dir=build-tsan
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
        -DVELUMOR_TSAN=ON -DVELUMOR_BUILD_BENCH=OFF >/dev/null
    mapfile -t targets < <(cd "$dir" && ctest -N -L threads | awk '/Test +#/ {print $3}')
    cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
    # Qt is not built with ThreadSanitizer: its futex locks are invisible to it, so what
    # passes through Qt's own queues is not reported (tests/tsan.supp). QProcess forks
    # from a process with threads (the broker fixture starts mosquitto), then execs.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
    cd "$dir" && ctest --output-on-failure -j "$(nproc)" -L threads "$@"
    ;;
*)
    echo "usage: $0 run|test|sanitize|tsan" >&2
    exit 2
    ;;
esac
