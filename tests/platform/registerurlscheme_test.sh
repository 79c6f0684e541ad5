#!/bin/sh
# The launcher entry is valid, and registering a built program makes it the handler of quorl:
# URLs for the user, in scratch folders:  registerurlscheme_test.sh <source folder>
set -eu

source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

desktop-file-validate "$source/resources/quorl.desktop" || fail "quorl.desktop is not valid"
grep -qx 'MimeType=x-scheme-handler/quorl;' "$source/resources/quorl.desktop" ||
    fail "quorl.desktop does not claim quorl: URLs"

mkdir "$scratch/a folder"
program="$scratch/a folder/quorl"
printf '#!/bin/sh\n' >"$program"
chmod +x "$program"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_DIRS="$scratch/data"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID || true

"$source/tools/register-url-scheme.sh" "$program" >/dev/null
entry="$scratch/data/applications/quorl.desktop"
desktop-file-validate "$entry" || fail "the registered entry is not valid"
grep -qxF "Exec=\"$program\" %u" "$entry" || fail "wrong Exec line: $(grep '^Exec=' "$entry")"
[ -f "$scratch/data/icons/hicolor/scalable/apps/quorl.svg" ] || fail "no icon"
handler=$(xdg-mime query default x-scheme-handler/quorl)
[ "$handler" = quorl.desktop ] || fail "quorl: URLs go to '$handler'"
echo "ok"
