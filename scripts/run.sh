#!/usr/bin/env bash
# Runs Kestrelon for `make run`: scripts/run.sh PROGRAM [ARGUMENTS...]
#
# - Server: SERVER=https://... (or a "serverURL" in the user's or the managed settings) is used as it
#   is. Otherwise the local server (server/server.py) starts on a free loopback port, keeps its state
#   in the user's data folder, and the program is pointed at it for this run only, through the
#   argument domain ("-serverURL"), so nothing is written into the user's settings.
# - A computer to connect to: with the local server, a second copy of the program runs as a host on a
#   private virtual display of its own (with an xterm on it), keeps its folders (and so its ID) under
#   the user's data folder, and this script prints its ID and password, which that copy hands over
#   through a pipe (KESTRELON_REPORT_FD) and nowhere else.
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
host_pid=""
host_xvfb_pid=""
host_xterm_pid=""
host_reader_pid=""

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

# A copy that ended without quitting leaves its marker, which its crash watcher reads to open it again:
# this script ends that watcher instead. Answers whether the copy had ended so.
end_watcher() {
  local data=$1 pid=$2
  local marker="$data/Running/running-$pid"
  [[ -e $marker ]] || return 1
  for process in /proc/[0-9]*; do
    [[ -O $process ]] && grep -qaF "$marker" "$process/cmdline" 2>/dev/null && kill -TERM "${process#/proc/}" 2>/dev/null
  done
  rm -f "$marker"
  return 0
}

cleanup() {
  trap - INT TERM HUP
  [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null && stop "$program_pid"
  stop "$host_pid"
  [[ -n $host_pid ]] && end_watcher "$host_data_folder" "$host_pid"
  stop "$host_xterm_pid"
  stop "$host_reader_pid"
  stop "$server_pid"
  stop "$host_xvfb_pid"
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

# Starts a private Xvfb on a free display number with a cookie of its own, in a session of its own:
# sets display_pid, display_number and display_authority; says why and fails when it does not start.
start_display() {
  local name=$1
  display_authority="$session/$name.Xauthority"
  (umask 077 && : >"$display_authority")
  local cookie
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes every cookie of its file, whatever display an entry names.
  xauth -q -f "$display_authority" add :0 . "$cookie"
  # -noreset: an X server resets when its last client leaves, and the program's own display check is
  # such a client; a reset then would refuse the program's connection that follows it.
  setsid Xvfb -displayfd 3 -auth "$display_authority" -nolisten tcp -noreset -screen 0 1280x800x24 \
    3>"$session/$name.display" 2>"$session/$name.xvfb.log" &
  display_pid=$!
  if ! wait_for_line "$session/$name.display" "$display_pid"; then
    echo "Kestrelon: the virtual display did not start: $(tail -n 1 "$session/$name.xvfb.log")" >&2
    stop "$display_pid"
    return 1
  fi
  display_number=$(tr -dc '0-9' <"$session/$name.display")
  xauth -q -f "$display_authority" add ":$display_number" . "$cookie"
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

# The ID in groups of three, as the main window shows it.
grouped_id() {
  local id=$1
  [[ $id =~ ^[0-9]{9}$ ]] && echo "${id:0:3} ${id:3:3} ${id:6:3}" || echo "$id"
}

# A second copy of the program as a host to connect to, on a private display with an xterm, with its
# folders under the user's data folder (so that it keeps its ID) and its runtime folder in the session.
# Prints its ID and password once it is online, and again whenever it reports a new password.
start_host_copy() {
  local address=$1
  local host_folder="$data_folder/LocalHost"
  host_data_folder="$host_folder/data/Kestrelon"
  mkdir -p "$host_folder"/{config,data,cache,machine} "$session/host-run" && chmod 700 "$host_folder" "$session/host-run"
  start_display host || return 0
  host_xvfb_pid=$display_pid
  local host_display=":$display_number" host_authority=$display_authority
  if command -v xterm >/dev/null; then
    DISPLAY=$host_display XAUTHORITY=$host_authority setsid xterm -geometry 100x30+40+40 >/dev/null 2>&1 &
    host_xterm_pid=$!
  fi
  mkfifo -m 600 "$session/host-report"
  # Opened for reading and writing, which never waits for the other side as a one-way open would.
  exec {host_report}<>"$session/host-report"
  DISPLAY=$host_display XAUTHORITY=$host_authority XDG_CONFIG_HOME="$host_folder/config" \
    XDG_DATA_HOME="$host_folder/data" XDG_CACHE_HOME="$host_folder/cache" XDG_RUNTIME_DIR="$session/host-run" \
    KESTRELON_ROOT="$host_folder/machine" QT_QPA_PLATFORM=xcb KESTRELON_REPORT_FD=$host_report \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$session/no-bus" env -u WAYLAND_DISPLAY \
    setsid "$program" -serverURL "$address" >"$host_folder/host.log" 2>&1 &
  host_pid=$!
  local line
  if IFS= read -r -t "$wait_seconds" -u "$host_report" line; then
    print_access "$line" "$host_display"
  else
    echo "Kestrelon: the host copy did not come online; see $host_folder/host.log." >&2
  fi
  # Later reports (a new password) are printed as they come. Only the reader keeps the pipe, so that
  # nothing else this script starts holds it; the reader ends with the run.
  (while IFS= read -r -u "$host_report" line; do print_access "$line" "$host_display"; done) &
  host_reader_pid=$!
  exec {host_report}>&-
}

print_access() {
  local id password
  id=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["id"])' "$1" 2>/dev/null)
  password=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["password"])' "$1" 2>/dev/null)
  echo "A computer to connect to (a host copy on the virtual display $2): ID $(grouped_id "$id"), password $password."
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
  start_host_copy "$address"
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  start_display main || exit 1
  xvfb_pid=$display_pid
  export DISPLAY=":$display_number" XAUTHORITY="$display_authority"
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Kestrelon runs on the virtual display :$display_number;" \
    "screenshot: XAUTHORITY=$display_authority xwd -root -silent -display :$display_number | xwdtopnm -quiet | pnmtopng > kestrelon.png;" \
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

if end_watcher "$data_folder" "$program_pid"; then
  echo "Kestrelon ended without quitting (status $status); make run does not open it again." >&2
fi
exit "$status"
