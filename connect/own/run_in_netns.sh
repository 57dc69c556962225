#!/bin/sh
# Runs a test program in network and mount namespaces of its own, so that /sys shows that namespace's
# interfaces: loopback and a veth pair kn0/kn1, kn0 on 198.51.100.7/24 and the only usable interface.
# The tests take it down and up and count its bytes. Skips (77) without root or iproute2.
[ "$(id -u)" = 0 ] || { echo "a network namespace needs root: skipping"; exit 77; }
command -v unshare >/dev/null && command -v ip >/dev/null || { echo "unshare or ip missing: skipping"; exit 77; }
exec unshare --net --mount sh -c '
  mount -t sysfs sysfs /sys &&
  ip link set lo up &&
  ip link add kn0 type veth peer name kn1 &&
  ip addr add 198.51.100.7/24 dev kn0 &&
  ip link set kn1 up &&
  ip link set kn0 up &&
  KN_OWN_NETNS=1 exec "$@"' sh "$@"
