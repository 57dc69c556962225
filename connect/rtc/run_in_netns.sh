#!/bin/sh
# Runs a test program in a network namespace of its own with one end of a veth pair on 198.51.100.7/24, an
# address the host-first rules count as public. Skips (77) without root or iproute2.
[ "$(id -u)" = 0 ] || { echo "a network namespace needs root: skipping"; exit 77; }
command -v unshare >/dev/null && command -v ip >/dev/null || { echo "unshare or ip missing: skipping"; exit 77; }
exec unshare --net sh -c '
  ip link set lo up &&
  ip link add kn0 type veth peer name kn1 &&
  ip addr add 198.51.100.7/24 dev kn0 &&
  ip link set kn1 up &&
  ip link set kn0 up &&
  KN_RTC_NETNS=1 exec "$@"' sh "$@"
