#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Quorl, builds it, and then runs the application or the tests.
#   ./setup.sh run    build, make this build the handler of quorl: URLs, and start the application
#   ./setup.sh test   build and run every test
#   ./setup.sh test --sanitize   the same, built with the address and undefined-behaviour sanitizers
#   ./setup.sh bench  run every measurement (the QUORL_MEASURE=1 tests) and print its figures
#   ./setup.sh demo   build, then start a local stand-in for the service and Quorl against it
# Each installs any missing Debian packages first (as root, or through sudo) and builds incrementally.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build"

# Build tools, libraries and their run-time packages, and what the tests run on (a private D-Bus
# with gnome-keyring, Xvfb with openbox and a tray host). The room client needs GStreamer's WebRTC
# stack (with libnice's headers, to size its sockets' receive queues) and nanopb; the plugins-bad
# headers pull in OpenCV (~800 MB in all). The desktop's microphone and speaker are reached through
# PulseAudio (or PipeWire's PulseAudio service). Screens are read through xcb; dictation runs on
# pocketsphinx, whose tests speak through flite. The room client's network tests build their own
# namespaces (iproute2, iptables), relay through coturn and show a stuck test's threads (gdb); its
# interop test runs the official LiveKit Node SDK on Debian's node (installed with npm ci). The tests' entry point tells OpenSSL
# (libssl-dev) not to clean up at exit.
packages=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev qt6-websockets-dev qcoro-qt6-dev libqt6websockets6
    libsecret-1-dev libsecret-1-0
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    dbus dbus-x11 gnome-keyring
    xvfb xauth openbox fonts-dejavu-core
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
    libnice-dev
    gstreamer1.0-pulseaudio
    nanopb libnanopb-dev protobuf-compiler
    qt6-svg-dev libcanberra-dev libasound2-dev sound-theme-freedesktop xdg-utils desktop-file-utils
    libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-shm0-dev
    libxcb-randr0-dev libxcb-res0-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-image0-dev
    libxcb-xtest0-dev libxcb-shape0-dev
    x11-utils trayer
    libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us gstreamer1.0-pocketsphinx flite
    iproute2 iptables coturn nodejs npm gdb
    libssl-dev
)

install_missing_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
    done
    # A nodejs from another repository (NodeSource's conflicts with Debian's npm) is replaced by
    # the one Debian 12 ships.
    local foreign_node=false
    case "$(dpkg-query -W -f='${Version}' nodejs 2>/dev/null)" in *nodesource*) foreign_node=true ;; esac
    [ ${#missing[@]} -eq 0 ] && ! $foreign_node && return
    echo "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
    if $foreign_node; then
        local debian_node
        debian_node=$(apt-cache madison nodejs | awk -F'|' '$3 ~ /debian/ {gsub(/ /, "", $2); print $2; exit}')
        missing+=("nodejs=$debian_node")
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q \
        --no-install-recommends --allow-downgrades "${missing[@]}"
}

# The LiveKit Node SDK for the interop test, as its package-lock pins it. Without the npm registry
# the interop test is skipped.
install_interop_sdk() {
    local dir="$here/tests/interop"
    [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ] && return
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) \
        || echo "the LiveKit SDK could not be installed; the interop test will be skipped"
}

configure_and_build() {
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
    cmake --build "$build"
}

# A build of its own in build-sanitize/ with GCC's sanitizers (clang 14 cannot build the room
# client with them), at -O1 to keep CI short. A test stops at its first report; leaks count unless
# a third-party library made them once (tests/sanitizer/leaks.supp).
run_sanitized_tests() {
    local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    build="$here/build-sanitize"
    CC=gcc CXX=g++ configure_and_build -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
    cd "$build"
    # GCC 12's runtime may take a block of dynamic TLS for an old glibc header and crash the leak
    # check at exit ("Tracer caught signal 11"), unless it leaves __tls_get_addr alone.
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export LSAN_OPTIONS="suppressions=$here/tests/sanitizer/leaks.supp:print_suppressions=0"
    # A sanitized media test costs a few times its usual CPU: half as many at once keep within
    # the times the tests allow. The network paths and the SDK interop test the wire, not our
    # memory, and their relays and namespaces would only slow down under the sanitizer. Tests that
    # start programs while media threads run are left out too: under the sanitizer's allocator a
    # child forked then can hang before it runs its program.
    exec ctest --output-on-failure --timeout 600 -j "$((($(nproc) + 1) / 2))" \
        -E '^(network|interop)_|^media_roomsessionmedia_x11_test$|^platform_x11sharetoroom_test$|^app_'
}

case "${1:-}" in
run)
    install_missing_packages
    configure_and_build
    shift
    # The browser hands the sign-in back through a "quorl:" URL: make this build its handler.
    "$here/tools/register-url-scheme.sh" "$build/src/quorl" ||
        echo "setup: could not register quorl: URLs for this user; sign-in cannot come back" >&2
    exec "$build/src/quorl" "$@"
    ;;
test)
    install_missing_packages
    install_interop_sdk
    [ "${2:-}" = --sanitize ] && run_sanitized_tests
    configure_and_build
    cd "$build"
    exec ctest --output-on-failure --timeout 300 -j "$(nproc)"
    ;;
demo)
    install_missing_packages
    configure_and_build
    shift
    exec "$here/tools/local-service/demo.sh" "$build" "$@"
    ;;
bench)
    install_missing_packages
    configure_and_build
    cd "$build"
    # Every measurement one at a time (whole binaries behind a runner only run theirs). Each
    # figure comes as a "BENCH" line beside its reference from the same run; they are shown as
    # they come and again in one table at the end. The whole output stays in bench.log.
    status=0
    QUORL_MEASURE=1 GTEST_FILTER='*.Measures*' ctest -R '\.Measures|^[a-z0-9_]+_test$|^network_measure$' \
        -V --timeout 1800 2>&1 | tee "$build/bench.log" | awk -F'\t' '
        function widen(w, text) { return length(text) > w ? length(text) : w }
        { sub(/^[0-9]+: /, "") }
        /^BENCH\t/ {
            n++; f[n] = $2; v[n] = $3 " " $4; r[n] = $5; rv[n] = $6 " " $4; g[n] = $7
            printf "  %s: %s (%s: %s)\n", f[n], v[n], r[n], rv[n]; fflush()
        }
        /^[0-9]+\/[0-9]+ Test +#/ && !/Passed/ && !/Skipped/ { bad = bad "\n  " $0 }
        END {
            wf = widen(6, "figure"); wv = 5; wr = widen(9, "reference"); wrv = 5
            for (i = 1; i <= n; i++) {
                wf = widen(wf, f[i]); wv = widen(wv, v[i]); wr = widen(wr, r[i]); wrv = widen(wrv, rv[i])
            }
            format = "%-" wf "s  %" wv "s   %-" wr "s  %" wrv "s   %s\n"
            printf "\n" format, "figure", "value", "reference, same run", "value", "goal"
            for (i = 1; i <= n; i++) printf format, f[i], v[i], r[i], rv[i], g[i]
            if (bad != "") print "\nmeasurements that failed:" bad
        }' || status=$?
    exit "$status"
    ;;
*)
    echo "usage: $0 run|test [--sanitize]|bench|demo" >&2
    exit 2
    ;;
esac
