#!/usr/bin/env bash
# The network benchmark: time to connected and to the first remote frame over each path, and the
# frames the lossy path costs with and without retransmission, side by side in one run. Only with
# QUORL_MEASURE set (skipped otherwise).
#   measure.sh DOUBLE TEST
set -u
[ -n "${QUORL_MEASURE:-}" ] || { echo "SKIPPED: set QUORL_MEASURE=1 to measure"; exit 77; }
here=$(dirname "$0")
results=()
run() {
    local label=$1 path=$2
    shift 2
    local line
    line=$(env "$@" "$here/run-in-namespaces.sh" "$path" "$double" "$test" \
        --gtest_filter=RoomOnANetwork.Measures 2>&1 | tee /dev/stderr | sed -n 's/^MEASURE [^:]*: //p')
    [ $? -eq 77 ] && exit 77
    results+=("$(printf '%-34s %s' "$label" "${line:-(no result)}")")
}
double=$1 test=$2
run "direct" direct
run "nat" nat
run "turn over udp" turn-udp
run "turn over tcp" turn-tcp
run "lossy, retransmission" lossy
run "lossy, no retransmission" lossy DOUBLE_ARGS=--no-retransmission
echo
printf '%s\n' "${results[@]}"
