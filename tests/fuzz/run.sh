#!/usr/bin/env bash
# Builds the record fuzzer with clang, libFuzzer and the address and undefined-behaviour
# sanitizers into build-fuzz/, then runs it for the given seconds (default 60) from the seeds.
#   tests/fuzz/run.sh [seconds]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-fuzz"

if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
fi
cmake --build "$build" --target records_fuzzer

# New inputs go to a scratch folder so the checked-in seeds stay small.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tests/fuzz/records_fuzzer" -max_total_time="${1:-60}" -dict="$here/records.dict" \
    -max_len=4096 "$work" "$here/corpus"
