#!/bin/sh
# small_volume.sh mount DIR MIB [WINEPREFIX DRIVE]   |   small_volume.sh unmount DIR [WINEPREFIX DRIVE]
# A volume of MIB MiB at DIR for the tests that fill a disk: a tmpfs, which takes memory only for
# what is written to it. With WINEPREFIX and DRIVE (one letter) the prefix sees it as DRIVE:
# too. Mounting needs root: without it (or where the system refuses), DIR stays an ordinary
# folder without the file .small-volume, the reason is printed, and the tests that need the
# volume skip with that reason.
set -eu
action=$1
dir=$2
size=""
if [ "$action" = mount ]; then
  size=$3
  shift
fi
link=""
if [ $# -ge 4 ]; then
  link="$3/dosdevices/$(printf '%s' "$4" | tr 'A-Z' 'a-z'):"
fi
mkdir -p "$dir"
# A volume left by an interrupted run goes first.
if mountpoint -q "$dir"; then
  umount "$dir"
fi
rm -f "$dir/.no-small-volume"
[ -n "$link" ] && rm -f "$link"
case "$action" in
mount)
  if reason=$(mount -t tmpfs -o "size=${size}m,mode=0755" tmpfs "$dir" 2>&1); then
    : >"$dir/.small-volume"
    [ -n "$link" ] && ln -s "$(realpath "$dir")" "$link"
  else
    printf 'no small volume at %s: mount -t tmpfs: %s\n' "$dir" "$reason" | tee "$dir/.no-small-volume"
  fi
  ;;
unmount) ;;
esac
exit 0
