#!/usr/bin/env bash
# Runs a room client test against the media service double over a real network path, in network
# namespaces made here and removed on exit. The machine's own interfaces are never touched: every
# address below exists only inside these namespaces.
#   run-in-namespaces.sh PATH DOUBLE COMMAND [ARGS...]
# PATH is one of:
#   direct    client and double on two addresses of one link
#   nat       the client behind a router that masquerades it
#   lossy     direct, with 5 % of the packets towards the double lost (and 80 ms delay where the
#             kernel has netem)
#   turn-udp  UDP to the double blocked except to a TURN server (coturn), which relays over UDP
#   turn-tcp  all UDP from the client blocked; the client reaches the TURN server over TCP
# COMMAND runs in the client's namespace with QUORL_LIVEKIT_URL and QUORL_NETWORK_PATH set;
# DOUBLE_ARGS adds arguments to the double's command line. Exits 77 (skipped) where namespaces
# cannot be made.
set -u

path=$1 double=$2
shift 2
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "creating network namespaces needs root"
for tool in ip iptables; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
case "$path" in turn-*) command -v turnserver >/dev/null || skip "coturn is not installed" ;; esac

# Namespaces of an earlier run that was killed outright (ctest's time limit sends SIGKILL, which
# no trap sees) are removed once the run that made them is gone.
for ns in $(ip netns list 2>/dev/null | sed -En 's/^(q[0-9]+(srv|cli|rtr))( .*)?$/\1/p'); do
    owner=${ns#q}
    owner=${owner%???}
    kill -0 "$owner" 2>/dev/null && continue
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$ns" 2>/dev/null
done

id="q$$"
srv="${id}srv" cli="${id}cli" rtr="${id}rtr"
work=$(mktemp -d)
pids=()
cleanup() {
    trap - EXIT TERM INT
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    # What was started through `ip netns exec` in a background function runs on as a grandchild:
    # end everything still inside the namespaces before removing them.
    for ns in "$srv" "$cli" "$rtr"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
    done
    wait 2>/dev/null
    for ns in "$srv" "$cli" "$rtr"; do
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
# A stop (TERM, INT) ends the run through the same cleanup.
trap 'exit 143' TERM
trap 'exit 130' INT
in_ns() {
    local ns=$1
    shift
    ip netns exec "$ns" "$@"
}

ip netns add "$srv" 2>"$work/err" || skip "the kernel refused a network namespace: $(cat "$work/err")"
ip netns add "$cli" || exit 1
for ns in "$srv" "$cli"; do in_ns "$ns" ip link set lo up; done

# veth NAME_A NS_A ADDR_A NAME_B NS_B ADDR_B
veth() {
    ip link add "$1" netns "$2" type veth peer name "$4" netns "$5" || exit 1
    in_ns "$2" ip addr add "$3" dev "$1"
    in_ns "$5" ip addr add "$6" dev "$4"
    in_ns "$2" ip link set "$1" up
    in_ns "$5" ip link set "$4" up
}

if [ "$path" = nat ]; then
    ip netns add "$rtr" || exit 1
    in_ns "$rtr" ip link set lo up
    veth "${id}c0" "$cli" 192.168.77.2/24 "${id}r0" "$rtr" 192.168.77.1/24
    veth "${id}r1" "$rtr" 10.77.1.1/24 "${id}s0" "$srv" 10.77.1.2/24
    in_ns "$cli" ip route add default via 192.168.77.1
    in_ns "$rtr" sysctl -qw net.ipv4.ip_forward=1
    in_ns "$rtr" iptables -t nat -A POSTROUTING -o "${id}r1" -j MASQUERADE || skip "no NAT here"
    server=10.77.1.2 client=192.168.77.2
else
    veth "${id}c0" "$cli" 10.77.0.2/24 "${id}s0" "$srv" 10.77.0.1/24
    server=10.77.0.1 client=10.77.0.2
fi

double_args=(--listen "$server" --token token-a=alice --token token-b=bob --reuse
    --allow-candidates "$server,$client,10.77.1.1")
case "$path" in
lossy)
    if in_ns "$cli" tc qdisc add dev "${id}c0" root netem delay 80ms loss 5% 2>/dev/null; then
        echo "lossy path: netem, 80 ms delay and 5 % loss"
    else
        # This kernel has no netem: loss only, dropped on the way into the double.
        in_ns "$srv" iptables -A INPUT -p udp -m statistic --mode random --probability 0.05 -j DROP
        echo "lossy path: 5 % loss (iptables; no netem in this kernel, so no delay)"
    fi
    ;;
turn-udp | turn-tcp)
    transport=${path#turn-}
    in_ns "$srv" turnserver -n --listening-ip="$server" --relay-ip="$server" --listening-port=3478 \
        --lt-cred-mech --user=quorl:relay-secret --realm=quorl.test --no-tls --no-dtls --no-cli \
        --min-port=49160 --max-port=49260 --log-file=stdout --simple-log --verbose \
        --pidfile="$work/turn.pid" --userdb="$work/turn.db" >"$work/turn.log" 2>&1 &
    pids+=($!)
    double_args+=(--turn "turn:$server:3478?transport=$transport" quorl relay-secret)
    if [ "$transport" = udp ]; then
        in_ns "$cli" iptables -A OUTPUT -p udp -d "$server" ! --dport 3478 -j DROP
    else
        in_ns "$cli" iptables -A OUTPUT -p udp -j DROP
    fi
    ;;
esac
read -r -a extra <<<"${DOUBLE_ARGS:-}"

in_ns "$srv" "$double" "${double_args[@]}" "${extra[@]}" >"$work/double.log" 2>&1 &
pids+=($!)
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^ready //p' "$work/double.log")
    [ -n "$url" ] && break
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "the double did not start:"
    cat "$work/double.log"
    exit 1
fi

# The test runs in the background so that a stop reaches this script at once (bash runs traps
# only between commands). A test still running after its own waits could have ended shows its
# threads' stacks and is ended, well before the time limit of whoever runs this.
deadline=${NETWORK_TEST_DEADLINE:-180}
in_ns "$cli" env QUORL_LIVEKIT_URL="$url" QUORL_NETWORK_PATH="$path" "$@" &
test_pid=$!
sleep "$deadline" &
sleeper=$!
pids+=("$test_pid" "$sleeper")
wait -n -p ended "$test_pid" "$sleeper"
status=$?
if [ "$ended" = "$sleeper" ]; then
    echo "the test did not end within $deadline s; its threads:"
    for pid in $(ip netns pids "$cli" 2>/dev/null); do
        command -v gdb >/dev/null && gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null \
            | grep -E '^(Thread|#)'
    done
    ip netns pids "$cli" 2>/dev/null | xargs -r kill -9
    kill -9 "$test_pid" 2>/dev/null
    wait "$test_pid"
    status=124
else
    kill "$sleeper" 2>/dev/null
fi
if [ $status -ne 0 ]; then
    echo "--- double"
    tail -40 "$work/double.log"
    [ -f "$work/turn.log" ] && { echo "--- turn"; tail -20 "$work/turn.log"; }
fi
if [ $status -eq 0 ] && [ -f "$work/turn.log" ] \
    && ! grep -q "ALLOCATE processed, success" "$work/turn.log"; then
    echo "the media did not go through the TURN server"
    status=1
fi
exit $status
