#!/bin/sh
# Runs a test program against a keyring of its own: a private session bus (dbus-run-session), a
# fresh home and runtime folder, and gnome-keyring's Secret Service with a login keyring that is
# unlocked by a throw-away password. Nothing of the user's own keyring is touched.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 test-program [arguments...]" >&2
  exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing; scripts/setup installs it" >&2
    exit 1
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnbell-keyring.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$dir/home" "$dir/run" "$dir/data" "$dir/config" "$dir/cache"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" \
  XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
# No display: an unlock prompt has nowhere to appear and fails.
unset DISPLAY WAYLAND_DISPLAY
# The login keyring's password, which the test uses to unlock it again after locking it.
export TARNBELL_TEST_KEYRING_PASSWORD="tarnbell-test-login"
export TARNBELL_TEST_KEYRING_LOG="$dir/keyring.log"

dbus-run-session -- sh -c '
  printf "%s" "$TARNBELL_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --unlock --components=secrets --daemonize >"$TARNBELL_TEST_KEYRING_LOG" 2>&1
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    tries=$((tries + 1))
    # Two minutes at most: the daemon can be slow to come up on a busy machine.
    if [ "$tries" -ge 1200 ]; then
      echo "the keyring daemon did not come up:" >&2
      cat "$TARNBELL_TEST_KEYRING_LOG" >&2
      exit 1
    fi
    sleep 0.1
  done
  export TARNBELL_PRIVATE_KEYRING=1
  "$@"
' sh "$@"
