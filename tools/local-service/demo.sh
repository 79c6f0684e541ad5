#!/usr/bin/env bash
# Starts the local service and Quorl against it, until Quorl quits, in a profile of its own under
# the build folder, so nothing of the person's own settings, tokens or keyring is touched.
#   demo.sh <build folder> [local-service options…]   (local-service --help lists them)
set -euo pipefail

build="$1"
shift
profile="$build/demo"
mkdir -p "$profile/config/Quorl" "$profile/data" "$profile/runtime"
chmod 700 "$profile/data" "$profile/runtime"
# Every run starts a fresh service, which knows none of the tokens an earlier run stored.
rm -f "$profile/data/Quorl/tokens.json"

export XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data"
export XDG_RUNTIME_DIR="$profile/runtime" QUORL_TOKEN_STORE=file
# Sign-in pages go to the opener that follows the start page's redirect and hands the "quorl:"
# URL to the application, as a browser and the scheme handler would.
export QUORL_URL_OPENER=redirect

log="$profile/local-service.log"
: >"$log"
"$build/tools/local-service/local-service" "$@" > >(tee -a "$log") &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT

url=""
for _ in $(seq 100); do
    url="$(sed -n 's/^local-service listening on //p' "$log")"
    [ -n "$url" ] && break
    kill -0 "$service" 2>/dev/null || exit 1
    sleep 0.1
done
[ -n "$url" ] || { echo "demo: the local service did not start" >&2; exit 1; }

printf '[General]\nserverURL=%s\n' "$url" >"$profile/config/Quorl/Quorl.conf"

echo "demo: profile in $profile (settings, token file, runtime folder)"
echo "demo: the local service runs at $url; its log is above and in $log"
echo "demo: sign in from the avatar's panel or the tray menu; quitting Quorl ends the demo"
status=0
"$build/src/quorl" || status=$?
exit "$status"
