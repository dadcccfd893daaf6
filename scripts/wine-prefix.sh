#!/bin/sh
# wine-prefix.sh start|stop PREFIX
# Makes (once) and boots a headless Wine prefix and keeps its wineserver running, so that each
# test program starts in tens of milliseconds instead of seconds. "stop" ends that server.
set -eu
action=$1
WINEPREFIX=$(realpath -m "$2")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
case "$action" in
start)
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 || true  # status 2: a server is running already
  wineboot -i >/dev/null 2>&1
  ;;
stop)
  wineserver -k >/dev/null 2>&1 || true
  ;;
esac
