#!/usr/bin/env bash
# run-in-namespaces.sh ends what it started and removes its namespaces when it is stopped (TERM)
# and when the test it runs outlives its deadline. The double is a stand-in that never starts.
#   stop_test.sh RUNNER
set -u
runner=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: creating network namespaces needs root"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A "double" that says it is ready and waits, and a "test" that never ends on its own.
cat >"$work/double" <<'DOUBLE'
#!/bin/sh
echo "ready http://127.0.0.1:1"
exec sleep 600
DOUBLE
chmod +x "$work/double"
failed=0

namespaces_of() {
    ip netns list | grep -c "^q$1\(srv\|cli\)" || true
}

# Stopped while the test runs: ends at once.
"$runner" direct "$work/double" sleep 600 >"$work/stopped.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    [ "$(namespaces_of "$pid")" -eq 2 ] && pgrep -f "^sleep 600$" >/dev/null && break
    sleep 0.1
done
kill -TERM "$pid"
SECONDS=0
wait "$pid"
status=$?
if [ $status -ne 143 ] || [ $SECONDS -gt 10 ] || [ "$(namespaces_of "$pid")" -ne 0 ]; then
    echo "a stopped run: exit $status after $SECONDS s, namespaces left: $(namespaces_of "$pid")"
    cat "$work/stopped.log"
    failed=1
fi

# A test past its deadline: its stacks are shown and the run ends.
SECONDS=0
NETWORK_TEST_DEADLINE=2 "$runner" direct "$work/double" sleep 600 >"$work/late.log" 2>&1 &
pid=$!
wait "$pid"
status=$?
if [ $status -ne 124 ] || [ $SECONDS -gt 30 ] || [ "$(namespaces_of "$pid")" -ne 0 ] \
    || ! grep -q "did not end within 2 s" "$work/late.log"; then
    echo "a run past its deadline: exit $status after $SECONDS s, namespaces left: $(namespaces_of "$pid")"
    cat "$work/late.log"
    failed=1
fi
exit $failed
