#!/bin/sh
# Runs a test program in network and mount namespaces of its own: loopback and a veth pair kn0/kn1, kn0 on
# 198.51.100.7/24 (an address the host-first rules count as public) and the only usable interface; /sys
# shows that namespace's interfaces. The first argument names the variable set to 1 for the program, so
# that its namespace tests know they may run. Skips (77) without root or iproute2.
# Usage: run_in_netns.sh VARIABLE program [arguments...]
[ "$(id -u)" = 0 ] || { echo "a network namespace needs root: skipping"; exit 77; }
command -v unshare >/dev/null && command -v ip >/dev/null || { echo "unshare or ip missing: skipping"; exit 77; }
variable=$1
shift
exec unshare --net --mount sh -c '
  mount -t sysfs sysfs /sys &&
  ip link set lo up &&
  ip link add kn0 type veth peer name kn1 &&
  ip addr add 198.51.100.7/24 dev kn0 &&
  ip link set kn1 up &&
  ip link set kn0 up &&
  export "$0=1" &&
  exec "$@"' "$variable" "$@"
