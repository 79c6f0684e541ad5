#!/bin/sh
# Makes a Quorl program the handler of quorl: URLs (the sign-in callback) for the current user,
# without installing it:  register-url-scheme.sh [path to the quorl program]
# Writes quorl.desktop with that program into the user's applications folder, adds the icon and
# sets the default handler with xdg-mime.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-quorl}
case "$program" in
*/*) program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;;
esac

data=${XDG_DATA_HOME:-$HOME/.local/share}
applications=$data/applications
icons=$data/icons/hicolor/scalable/apps
mkdir -p "$applications" "$icons"

# The program as one quoted argument of a desktop entry's Exec key.
# (A backslash is escaped once as an argument and once more as a string: four in the file.)
escaped=$(printf '%s' "$program" |
    sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
QUORL_EXEC="Exec=\"$escaped\" %u" awk '/^Exec=/ { print ENVIRON["QUORL_EXEC"]; next } { print }' \
    "$here/resources/quorl.desktop" >"$applications/quorl.desktop"
cp "$here/resources/quorl.svg" "$icons/quorl.svg"

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
xdg-mime default quorl.desktop x-scheme-handler/quorl
printf "quorl: URLs now open %s\n" "$program"
