#!/usr/bin/env bash
# Builds a fuzzer with clang, libFuzzer and the address and undefined-behaviour sanitizers into
# build-fuzz/, then runs it for the given seconds (default 60) from its seeds.
#   tests/fuzz/run.sh [records|signal|icon] [seconds]
# records: the service's JSON (channel frames, records, timestamps); signal: the room signalling
# decoder; icon: the reader of windows' _NET_WM_ICON values.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-fuzz"
fuzzer="${1:-records}"
options=(-max_len=4096)
case "$fuzzer" in
records) options+=(-dict="$here/records.dict") ;;
signal | icon) options=(-max_len=65536) ;;
*)
    echo "usage: $0 [records|signal|icon] [seconds]" >&2
    exit 2
    ;;
esac

# clang 14 cannot build the room client's coroutines with the function-pointer check ("Cannot
# represent a difference across sections"); the rest of the undefined-behaviour checks stay.
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
fi
cmake --build "$build" --target "${fuzzer}_fuzzer"

# New inputs go to a scratch folder so the checked-in seeds stay small.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tests/fuzz/${fuzzer}_fuzzer" -max_total_time="${2:-60}" "${options[@]}" \
    "$work" "$here/${fuzzer}-corpus"
