#!/usr/bin/env bash
# Runs the SDK interop test in the network namespaces (direct path); skipped without node or the
# installed SDK (setup.sh installs both).
#   run-interop.sh DOUBLE TEST
set -u
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null || { echo "SKIPPED: node is not installed"; exit 77; }
[ -d "$here/node_modules/@livekit/rtc-node" ] \
    || { echo "SKIPPED: the SDK is not installed (npm ci in tests/interop)"; exit 77; }
exec env QUORL_SDK_PEER="$here/sdkpeer.mjs" "$here/../network/run-in-namespaces.sh" direct "$@"
