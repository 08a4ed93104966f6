#!/usr/bin/env bash
# Runs a test program in a scratch home with a keyring of its own: GNOME Keyring's Secret Service in a
# private D-Bus session, its login keyring unlocked with a throwaway password. With --none, the program
# gets the scratch home but no session bus at all, as on a machine without a keyring.
#   bash keyring_session.sh [--none] PROGRAM [ARGUMENT]...
set -euo pipefail

keyring=yes
if [ "${1:-}" = "--none" ]; then
    keyring=no
    shift
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export VORNQUIST_SCRATCH_HOME="$HOME"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

if [ "$keyring" = no ]; then
    # A bus address where nothing listens, so that nothing can be started on demand either.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"
    "$@"
    exit
fi

# The daemon answers on the session bus once --unlock returns; it ends with the bus.
dbus-run-session -- bash -c '
    printf "keyring-test-password" | gnome-keyring-daemon --unlock --components=secrets > /dev/null
    exec "$@"' keyring_session "$@"
