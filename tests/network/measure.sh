#!/usr/bin/env bash
# The network benchmark: time to connected and to the first remote frame over each path, and the
# frames the lossy path costs with and without retransmission, and how soon still pages of text
# show over the lossy path beside the direct one, in one run. Each path's figures are
# printed as benchmark lines beside the same figure of a reference path measured in this run: the
# direct path, or for the lossy path without retransmission the lossy path with it. Only with
# QUORL_MEASURE set (skipped otherwise).
#   measure.sh DOUBLE TEST
set -u
[ -n "${QUORL_MEASURE:-}" ] || { echo "SKIPPED: set QUORL_MEASURE=1 to measure"; exit 77; }
export LC_ALL=C
here=$(dirname "$0")
double=$1 test=$2

# Runs the network test FILTER over PATH, with the environment settings that follow; sets
# `output` and `status` (a skip, for want of namespaces, ends the measure).
run_test() {
    local path=$1 filter=$2
    shift 2
    output=$(set -o pipefail
        env "$@" "$here/run-in-namespaces.sh" "$path" "$double" "$test" \
            --gtest_filter="$filter" 2>&1 | tee /dev/stderr)
    status=$?
    [ $status -eq 77 ] && exit 77
}

# label -> "connected first-frame missing-a-minute longest-freeze", from the test's MEASURE line.
declare -A figures
labels=()
failed=0
run() {
    local label=$1 path=$2
    shift 2
    run_test "$path" RoomOnANetwork.Measures "$@"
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

# label -> "matched longest-wait lowest-likeness", from the still-page test's PAGES line.
declare -A pages
run_pages() {
    local label=$1 path=$2
    run_test "$path" RoomOnANetwork.MeasuresStillPages
    local line
    line=$(printf '%s\n' "$output" | awk -F'\t' '$1 == "PAGES" { print $3, $4, $5 }')
    if [ $status -ne 0 ] || [ -z "$line" ]; then
        echo "measure: no still pages over the $label path (exit $status)" >&2
        failed=1
        return
    fi
    pages[$label]=$line
}
run_pages direct direct
run_pages lossy lossy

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
if [ -n "${pages[direct]:-}" ] && [ -n "${pages[lossy]:-}" ]; then
    read -r -a values <<<"${pages[lossy]}"
    read -r -a referenceValues <<<"${pages[direct]}"
    page_names=("still 1280x720 pages of 11 px text matched (SSIM >= 0.95) within 10 s, of 6"
        "longest wait for a still page to match (10000: never)"
        "lowest best likeness (SSIM) of a still page")
    page_units=("pages" "ms" "")
    for i in "${!page_names[@]}"; do
        bench "network, lossy: ${page_names[$i]}" "${values[$i]}" "${page_units[$i]}" \
            "the direct path" "${referenceValues[$i]}"
    done
fi
exit $failed
