#!/usr/bin/env bash
# Runs Kestrelon for `make run`: scripts/run.sh PROGRAM [ARGUMENTS...]
#
# - Server: SERVER=https://... (or a "serverURL" in the user's or the managed settings) is used as it
#   is. Otherwise the local server (server/server.py) starts on a free loopback port, keeps its state
#   in the user's data folder, and the program is pointed at it for this run only, through the
#   argument domain ("-serverURL"), so nothing is written into the user's settings.
# - Display: with neither DISPLAY nor WAYLAND_DISPLAY the program runs on a private Xvfb, on a free
#   display number and with a cookie of its own.
# - Lifetime: the run is the program's. When it ends (it quits, Ctrl-C, or it crashes) the server and
#   the display end too. Ctrl-C asks the program to quit (SIGTERM, its quit path); a second Ctrl-C ends
#   it at once. After a crash the crash watcher would open the program again, but without the local
#   server's address and on a display that is gone, so this script ends that watcher instead.
set -uo pipefail

if (($# < 1)); then
  echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
program=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
wait_seconds=${KN_RUN_WAIT:-30}

# The base-directory rules: a variable counts only when it holds an absolute path.
xdg() {
  local value=${!1:-}
  if [[ $value == /* ]]; then echo "$value"; else echo "$HOME/$2"; fi
}
data_folder="$(xdg XDG_DATA_HOME .local/share)/Kestrelon"
config_folder="$(xdg XDG_CONFIG_HOME .config)/Kestrelon"
managed_folder="${KESTRELON_ROOT:-}/etc/kestrelon/managed"

# The session folder: the server's first line, the display's number and cookie, Xvfb's messages.
session=$(mktemp -d "${TMPDIR:-/tmp}/kestrelon-run.XXXXXX") || exit 1
server_pid=""
xvfb_pid=""
program_pid=""

# Ends a process this script started: SIGTERM, then SIGKILL when it is still there after 10 s.
stop() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  trap - INT TERM HUP
  [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null && stop "$program_pid"
  stop "$server_pid"
  stop "$xvfb_pid"
  rm -rf "$session"
}
trap cleanup EXIT

signals=0
on_signal() {
  signals=$((signals + 1))
  if [[ -z $program_pid ]]; then exit 130; fi
  if ((signals == 1)); then kill -TERM "$program_pid" 2>/dev/null; else kill -KILL "$program_pid" 2>/dev/null; fi
}
trap on_signal INT TERM HUP

# Waits up to wait_seconds for FILE to hold a whole line; fails early when PID has ended.
wait_for_line() {
  local file=$1 pid=$2
  local tries=$((wait_seconds * 10))
  for _ in $(seq "$tries"); do
    [[ -s $file && $(tail -c 1 "$file" | od -An -c) == *'\n'* ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The "serverURL" that the settings hold (managed files first, then the user's), blank when none.
settings_server() {
  python3 - "$managed_folder" "$config_folder/defaults.json" <<'EOF'
import glob, json, os, sys

def value(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return ""
    v = data.get("serverURL") if isinstance(data, dict) else None
    return v.strip(" \t") if isinstance(v, str) else ""

for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json")), reverse=True) + [sys.argv[2]]:
    if value(path):
        print(value(path))
        break
EOF
}

# The server and the display run in sessions of their own (setsid), so that the terminal's Ctrl-C reaches
# only this script and the program (an X server takes SIGINT even when started ignoring it); this script
# ends them.
arguments=()
server=${SERVER:-}
if [[ -n $server ]]; then
  echo "Kestrelon uses the server $server (SERVER); no local server is started."
  arguments=(-serverURL "$server")
elif configured=$(settings_server) && [[ -n $configured ]]; then
  echo "Kestrelon uses the server in its settings, $configured; no local server is started."
else
  state_folder="$data_folder/LocalServer"
  mkdir -p "$state_folder" && chmod 700 "$data_folder" "$state_folder"
  PYTHONDONTWRITEBYTECODE=1 setsid python3 "$root/server/server.py" --port 0 --state "$state_folder/state.json" \
    >"$session/server.out" 2>"$state_folder/server.log" &
  server_pid=$!
  if ! wait_for_line "$session/server.out" "$server_pid"; then
    echo "Kestrelon: the local server did not start; see $state_folder/server.log." >&2
    exit 1
  fi
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$session/server.out" | head -n 1)
  if [[ -z $port ]]; then
    echo "Kestrelon: the local server gave no port; see $state_folder/server.log." >&2
    exit 1
  fi
  address="http://127.0.0.1:$port"
  arguments=(-serverURL "$address")
  echo "Kestrelon's local server: $address (state in $state_folder; accounts to sign in with: README.md, \"Test accounts\")."
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  authority="$session/Xauthority"
  (umask 077 && : >"$authority")
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes every cookie of its file, whatever display an entry names.
  xauth -q -f "$authority" add :0 . "$cookie"
  # -noreset: an X server resets when its last client leaves, and the program's own display check is
  # such a client; a reset then would refuse the program's connection that follows it.
  setsid Xvfb -displayfd 3 -auth "$authority" -nolisten tcp -noreset -screen 0 1280x800x24 \
    3>"$session/display" 2>"$session/xvfb.log" &
  xvfb_pid=$!
  if ! wait_for_line "$session/display" "$xvfb_pid"; then
    echo "Kestrelon: the virtual display did not start: $(tail -n 1 "$session/xvfb.log")" >&2
    exit 1
  fi
  number=$(tr -dc '0-9' <"$session/display")
  xauth -q -f "$authority" add ":$number" . "$cookie"
  export DISPLAY=":$number" XAUTHORITY="$authority"
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Kestrelon runs on the virtual display :$number;" \
    "screenshot: XAUTHORITY=$authority xwd -root -silent -display :$number | xwdtopnm -quiet | pnmtopng > kestrelon.png;" \
    "Ctrl-C stops it."
fi

# A command started with & by a script ignores the terminal's Ctrl-C: this script turns it into the
# program's quit path instead.
"$program" "${arguments[@]}" "$@" &
program_pid=$!
while :; do
  before=$signals
  wait "$program_pid"
  status=$?
  ((signals == before)) && break
done

marker="$data_folder/Running/running-$program_pid"
if [[ -e $marker ]]; then
  # Ended without quitting: the crash watcher, which knows the marker, would open it again.
  for process in /proc/[0-9]*; do
    [[ -O $process ]] && grep -qaF "$marker" "$process/cmdline" 2>/dev/null && kill -TERM "${process#/proc/}" 2>/dev/null
  done
  rm -f "$marker"
  echo "Kestrelon ended without quitting (status $status); make run does not open it again." >&2
fi
exit "$status"
