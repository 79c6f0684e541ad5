#!/bin/sh
# Runs its arguments inside a private D-Bus session whose Secret Service is gnome-keyring, in fresh
# XDG folders. No display is passed on, so no prompt can block.
# QUORL_TEST_KEYRING picks the keyring's state: "unlocked" (the default: an unlocked default
# collection), "locked" (the same, locked), or "none" (the provider runs, no keyring exists).
set -eu

if [ "${QUORL_IN_SECRET_SESSION:-}" != 1 ]; then
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    export QUORL_IN_SECRET_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
unset QUORL_IN_SECRET_SESSION
keyring=${QUORL_TEST_KEYRING:-unlocked}
unset QUORL_TEST_KEYRING

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"

secrets() {
    dbus-send --session --print-reply --dest=org.freedesktop.secrets "$@"
}

case "$keyring" in
none)
    gnome-keyring-daemon --start --components=secrets --daemonize >/dev/null 2>&1
    ;;
unlocked | locked)
    # --unlock creates the "login" keyring with this password and makes it the default collection.
    printf 'quorl-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    ;;
*)
    echo "run-with-secret-service: unknown QUORL_TEST_KEYRING=$keyring" >&2
    exit 2
    ;;
esac

# The daemon detaches before it owns its bus name; wait for that (about 5 s at most).
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'
}
tries=0
until owned; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "run-with-secret-service: gnome-keyring did not start" >&2
        exit 1
    fi
    sleep 0.05
done

if [ "$keyring" != none ]; then
    collection=$(secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
        string:default | sed -n 's/^ *object path "\(.*\)"$/\1/p')
    case "$collection" in
    /org/freedesktop/secrets/collection/*) ;;
    *)
        echo "run-with-secret-service: the keyring has no default collection" >&2
        exit 1
        ;;
    esac
    if [ "$keyring" = locked ]; then
        secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
            "array:objpath:$collection" >/dev/null
    fi
fi

"$@"
