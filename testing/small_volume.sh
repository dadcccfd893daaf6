#!/bin/sh
# small_volume.sh mount DIR MIB [WINEPREFIX DRIVE]   |   small_volume.sh unmount DIR [WINEPREFIX DRIVE]
# A volume of MIB MiB at DIR for the tests that fill a disk: a tmpfs, which takes memory only for
# what is written to it. With WINEPREFIX and DRIVE (one letter) the prefix sees it as DRIVE:
# too. Mounting needs root: without it (or where the system refuses), DIR stays an ordinary
# folder without the file .small-volume, the reason is printed, and the tests that need the
# volume skip with that reason. On the volume, DIR/ro is a read-only view of the folder DIR-ro-src
# beside it (a bind mount remounted read-only; its files take no room on the volume), for the test
# of an install directory the launcher may not write; without it DIR/.no-readonly-view says why.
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
# A volume left by an interrupted run goes first, its read-only view before it.
if mountpoint -q "$dir/ro" 2>/dev/null; then
  umount "$dir/ro"
fi
if mountpoint -q "$dir"; then
  umount "$dir"
fi
rm -f "$dir/.no-small-volume"
[ -n "$link" ] && rm -f "$link"
case "$action" in
mount)
  if reason=$(mount -t tmpfs -o "size=${size}m,mode=0755" tmpfs "$dir" 2>&1); then
    : >"$dir/.small-volume"
    mkdir -p "$dir-ro-src" "$dir/ro"
    if ! reason=$( (mount --bind "$dir-ro-src" "$dir/ro" && mount -o remount,bind,ro "$dir/ro") 2>&1); then
      mountpoint -q "$dir/ro" && umount "$dir/ro"
      rmdir "$dir/ro"
      printf 'no read-only view at %s/ro: %s\n' "$dir" "$reason" >"$dir/.no-readonly-view"
    fi
    [ -n "$link" ] && ln -s "$(realpath "$dir")" "$link"
  else
    printf 'no small volume at %s: mount -t tmpfs: %s\n' "$dir" "$reason" | tee "$dir/.no-small-volume"
  fi
  ;;
unmount) ;;
esac
exit 0
