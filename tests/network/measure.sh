#!/usr/bin/env bash
# The network benchmark: time to connected and to the first remote frame over each path, and the
# frames the lossy path costs with and without retransmission, in one run. Each path's figures are
# printed as benchmark lines beside the same figure of a reference path measured in this run: the
# direct path, or for the lossy path without retransmission the lossy path with it. Only with
# QUORL_MEASURE set (skipped otherwise).
#   measure.sh DOUBLE TEST
set -u
[ -n "${QUORL_MEASURE:-}" ] || { echo "SKIPPED: set QUORL_MEASURE=1 to measure"; exit 77; }
export LC_ALL=C
here=$(dirname "$0")
double=$1 test=$2

# label -> "connected first-frame missing-a-minute longest-freeze", from the test's MEASURE line.
declare -A figures
labels=()
failed=0
run() {
    local label=$1 path=$2
    shift 2
    local output status
    output=$(set -o pipefail
        env "$@" "$here/run-in-namespaces.sh" "$path" "$double" "$test" \
            --gtest_filter=RoomOnANetwork.Measures 2>&1 | tee /dev/stderr)
    status=$?
    [ $status -eq 77 ] && exit 77
    local line
    line=$(printf '%s\n' "$output" | awk -F'\t' '$1 == "MEASURE" { print $3, $4, $5, $6 }')
    if [ $status -ne 0 ] || [ -z "$line" ]; then
        echo "measure: no result over the $label path (exit $status)" >&2
        failed=1
        return
    fi
    figures[$label]=$line
    labels+=("$label")
}
run "direct" direct
run "nat" nat
run "turn over udp" turn-udp
run "turn over tcp" turn-tcp
run "lossy, retransmission" lossy
run "lossy, no retransmission" lossy DOUBLE_ARGS=--no-retransmission

# bench FIGURE VALUE UNIT REFERENCE REFERENCE_VALUE
bench() {
    printf 'BENCH\t%s\t%.4g\t%s\t%s\t%.4g\t\n' "$1" "$2" "$3" "$4" "$5"
}
names=("connected" "first remote frame" "frames missing" "longest freeze")
units=("ms" "ms" "frames/min" "ms")
echo
printf '%-26s %14s %20s %16s %16s\n' "path" "connected ms" "first frame ms" "missing/min" \
    "freeze ms"
for label in "${labels[@]}"; do
    read -r -a values <<<"${figures[$label]}"
    printf '%-26s %14.0f %20.0f %16.1f %16.0f\n' "$label" "${values[@]}"
done
for label in "${labels[@]}"; do
    case "$label" in
    direct) continue ;;
    "lossy, no retransmission") reference="lossy, retransmission" ;;
    *) reference="direct" ;;
    esac
    if [ -z "${figures[$reference]:-}" ]; then
        echo "measure: the $label path has no $reference path to stand beside" >&2
        failed=1
        continue
    fi
    read -r -a values <<<"${figures[$label]}"
    read -r -a referenceValues <<<"${figures[$reference]}"
    for i in "${!names[@]}"; do
        bench "network, $label: ${names[$i]}" "${values[$i]}" "${units[$i]}" \
            "the $reference path" "${referenceValues[$i]}"
    done
done
exit $failed
