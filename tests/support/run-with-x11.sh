#!/bin/sh
# Runs its arguments on a private X server (Xvfb on a free display number) with openbox as the
# window manager, in fresh XDG folders, so nothing reaches or comes from the person's own session.
# QUORL_TEST_SCREEN sets the screen's size (default 1920x1080x24).
# QUORL_TEST_TRAY=1 also starts a tray host (trayer).
set -eu

scratch=$(mktemp -d)
xvfb_pid=""
wm_pid=""
tray_pid=""
cleanup() {
    for pid in $tray_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    for pid in $tray_pid $wm_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
mkdir -m 0700 "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER

# -displayfd makes the server pick a free display number and write it once it accepts clients.
mkfifo "$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 "${QUORL_TEST_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
    3>"$scratch/displayfd" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r display <"$scratch/displayfd" || true
if [ -z "$display" ]; then
    echo "run-with-x11: Xvfb did not start" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb

# An empty but valid configuration: without one openbox opens a "Syntax Error" dialog that would
# stand among the tests' own windows.
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<openbox_config xmlns="http://openbox.org/3.4/rc"></openbox_config>' >"$scratch/openbox.xml"
openbox --sm-disable --config-file "$scratch/openbox.xml" >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
# openbox owns the WM_S0 selection once it manages the screen; wait for its EWMH check window, or
# for openbox to end. No time limit here: on a busy machine it may take long, and the test's own
# time-out ends a run that never gets there.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$wm_pid" 2>/dev/null; then
        echo "run-with-x11: openbox did not start" >&2
        cat "$scratch/openbox.log" >&2
        exit 1
    fi
    sleep 0.025
done

if [ "${QUORL_TEST_TRAY:-}" = 1 ]; then
    trayer --edge top --align right --widthtype pixel --width 120 --height 24 \
        >"$scratch/trayer.log" 2>&1 &
    tray_pid=$!
    # The tray host owns the system tray selection once it can take icons.
    until xprop -root 2>/dev/null | grep -q '_NET_SYSTEM_TRAY_S0' ||
        xprop -name panel >/dev/null 2>&1; do
        if ! kill -0 "$tray_pid" 2>/dev/null; then
            echo "run-with-x11: trayer did not start" >&2
            cat "$scratch/trayer.log" >&2
            exit 1
        fi
        sleep 0.025
    done
fi

status=0
"$@" || status=$?
exit "$status"
