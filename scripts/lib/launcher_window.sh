# The launcher's window for scripts that show or photograph it (demo.sh, screenshots.sh, bench/startup):
# a display, the launcher installed in a game root, started with its own temporary folder, waits on
# what its log says, the window found and photographed. Sourced, not run; needs `set -euo pipefail`.
#
# The caller sets lw_work (a scratch folder) and calls lw_stop_all when it ends.

lw_pids=()           # processes started here (display, window manager), stopped by lw_stop_all
lw_interactive=0     # 1: the user's own display; 0: an Xvfb display of our own
lw_launcher_pid=""
lw_root=""
lw_log_offset=0
lw_window=""
lw_runs=0

lw_stop_all() {
    lw_stop_launcher
    local pid
    for pid in "${lw_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${lw_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    lw_pids=()
}

# The user's display when it answers (and TARNWICK_HEADLESS is not 1); otherwise Xvfb with openbox, the
# window manager a desktop would give, on a display number Xvfb chooses itself.
lw_open_display() {
    if [ "${TARNWICK_HEADLESS:-0}" != 1 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        lw_interactive=1
        return
    fi
    lw_interactive=0
    local number_file=$lw_work/xvfb-display
    rm -f "$number_file"
    Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >"$lw_work/xvfb.log" 2>&1 &
    lw_pids+=($!)
    local _
    for _ in $(seq 100); do
        [ -s "$number_file" ] && break
        sleep 0.1
    done
    [ -s "$number_file" ] || { cat "$lw_work/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
    openbox >"$lw_work/openbox.log" 2>&1 &
    lw_pids+=($!)
    # openbox owns the screen once it answers to the EWMH query.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return
        sleep 0.1
    done
    cat "$lw_work/openbox.log" >&2
    echo "openbox did not start on $DISPLAY" >&2
    return 1
}

# Copies the launcher executable and its resources into ROOT, as a player's installation holds them.
lw_install_launcher() {
    local launcher=$1 root=$2
    mkdir -p "$root"
    cp "$launcher" "$root/Tarnwick Launcher"
    rm -rf "$root/res"
    cp -r "$(dirname "$launcher")/res" "$root/res"
}

# Starts ROOT's launcher with the build settings override SETTINGS (may be empty). Every start gets a
# temporary folder of its own ($lw_work/tmp-<n>): the single-instance guard keeps its pid file there
# and the game stand-ins leave their traces there. The environment's CA variables are cleared, as on
# a player's machine: the launcher finds its bundle beside itself.
lw_start_launcher() {
    local root=$1 settings=${2:-}
    lw_root=$root
    lw_runs=$((lw_runs + 1))
    # Absolute: the game's programs run in folders of their own and find it through TMPDIR.
    lw_tmp=$(cd "$lw_work" && pwd)/tmp-$lw_runs
    rm -rf "$lw_tmp"
    mkdir -p "$lw_tmp"
    lw_log_offset=$(stat -c %s "$root/launcher.log" 2>/dev/null || echo 0)
    lw_window=""
    # The wall clock just before the launcher's process starts (bash's own clock: no process of its own).
    lw_started_at=$EPOCHREALTIME
    env -u SSL_CERT_FILE -u CURL_CA_BUNDLE -u REQUESTS_CA_BUNDLE TMPDIR="$lw_tmp" \
        TARNWICK_BUILD_SETTINGS="$settings" "$root/Tarnwick Launcher" >"$lw_work/launcher-$lw_runs.out" 2>&1 &
    lw_launcher_pid=$!
}

lw_launcher_running() { [ -n "$lw_launcher_pid" ] && kill -0 "$lw_launcher_pid" 2>/dev/null; }

# Ends the launcher as a session's end does (SIGTERM: it stops its workflow and leaves); its status.
lw_stop_launcher() {
    [ -n "$lw_launcher_pid" ] || return 0
    local status=0
    if kill -0 "$lw_launcher_pid" 2>/dev/null; then
        kill -TERM "$lw_launcher_pid" 2>/dev/null || true
    fi
    wait "$lw_launcher_pid" 2>/dev/null || status=$?
    lw_launcher_pid=""
    return "$status"
}

# What the launcher has logged since it was started (launcher.log turns into launcher.log.1 at 1 MiB).
lw_log() {
    local size
    size=$(stat -c %s "$lw_root/launcher.log" 2>/dev/null || echo 0)
    if [ "$size" -lt "$lw_log_offset" ]; then
        tail -c +$((lw_log_offset + 1)) "$lw_root/launcher.log.1" 2>/dev/null || true
        cat "$lw_root/launcher.log"
    else
        tail -c +$((lw_log_offset + 1)) "$lw_root/launcher.log" 2>/dev/null || true
    fi
}

# From here on, lw_log and lw_wait_log see only what is logged later.
lw_mark() { lw_log_offset=$(stat -c %s "$lw_root/launcher.log" 2>/dev/null || echo 0); }

lw_fail() {
    echo "launcher window: $*" >&2
    if [ -n "$lw_root" ] && [ -f "$lw_root/launcher.log" ]; then
        echo "--- the last lines of $lw_root/launcher.log:" >&2
        tail -n 30 "$lw_root/launcher.log" >&2
    fi
    return 1
}

# Waits up to SECONDS for an extended regular expression in the launcher's log of this start.
lw_wait_log() {
    local pattern=$1 seconds=$2 _
    for _ in $(seq $((seconds * 10))); do
        # grep reads to the end: with pipefail, a grep -q that stops early fails the pipe.
        lw_log | grep -E -- "$pattern" >/dev/null && return 0
        lw_launcher_running || lw_fail "the launcher ended while waiting for '$pattern'" || return 1
        sleep 0.1
    done
    lw_fail "'$pattern' not seen within $seconds s"
}

# The shown main window: its X id in lw_window.
lw_find_window() {
    local seconds=${1:-30} _
    for _ in $(seq $((seconds * 10))); do
        lw_window=$(xdotool search --onlyvisible --name '^Tarnwick Launcher$' 2>/dev/null | head -n 1) || true
        [ -n "$lw_window" ] && return 0
        lw_launcher_running || lw_fail "the launcher ended before its window was shown" || return 1
        sleep 0.1
    done
    lw_fail "no window titled 'Tarnwick Launcher' within $seconds s"
}

# Photographs the main window into FILE once what is asked has had time to be painted.
lw_screenshot() {
    local file=$1
    sleep "${2:-0.4}"
    mkdir -p "$(dirname "$file")"
    import -window "$lw_window" "$file"
}

# Waits for the update to show both bars moving (the download between 5 % and 99 %, the worker past
# 0 %) and photographs it. Returns 1 without a picture when the update ended first.
lw_screenshot_updating() {
    local file=$1 seconds=${2:-120} _ line download worker
    for _ in $(seq $((seconds * 10))); do
        line=$(lw_log | grep -E '\[ui\] state \[UPDATE_GAME\] [0-9]+% ' | tail -n 1) || true
        if [ -n "$line" ]; then
            download=$(sed -E 's/.*\[UPDATE_GAME\] ([0-9]+)% .*/\1/' <<<"$line")
            worker=$(sed -E 's/.*\| ([0-9.]+|None)$/\1/' <<<"$line")
            if [ "$download" -ge 5 ] && [ "$download" -le 99 ] && [ "$worker" != None ] &&
                awk -v w="$worker" 'BEGIN { exit !(w > 0) }'; then
                lw_screenshot "$file" 0.2
                return 0
            fi
        fi
        lw_log | grep '\[ui\] state \[CAN_PLAY\]' >/dev/null && return 1
        lw_launcher_running || return 1
        sleep 0.1
    done
    return 1
}

# Clicks at a point of the main window given in its own coordinates.
lw_click() {
    xdotool mousemove --window "$lw_window" "$1" "$2" click 1
}

# Six ports nobody listens on, for a dev server beside others (the demo's fixed ports included), in
# lw_port_server, lw_port_cdn, lw_port_site, lw_port_statistics, lw_port_echo, lw_port_tracker.
lw_pick_ports() {
    # Below the system's ephemeral range, which the tests running beside this one take ports from (their
    # seeders listen on port 0, every outgoing connection gets one): a port picked there can be taken
    # between the pick and the dev server's bind.
    local low
    low=$(awk '{ print $1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
    [ "$low" -gt 21000 ] || low=32768
    local names=(server cdn site statistics echo tracker) port=$((20000 + RANDOM % (low - 20100))) name
    for name in "${names[@]}"; do
        # A port answers a connection when something listens on it.
        while (: </dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((port + 1)); done
        printf -v "lw_port_$name" '%s' "$port"
        port=$((port + 1))
    done
}

# Build settings naming the picked ports and the dev server's CA (STATE is its --state folder), plus the
# JSON members EXTRA (e.g. '"launcher_public_key": "..."'), if any.
lw_write_port_settings() {
    local file=$1 state=$2 extra=${3:-} echo_url="http://127.0.0.1:$lw_port_echo/"
    cat >"$file" <<JSON
{
  "default_server_urls": ["https://127.0.0.1:$lw_port_server/"],
  "default_cdn_url": "https://127.0.0.1:$lw_port_cdn/",
  "key_servers": [],
  "site_url": "https://127.0.0.1:$lw_port_site/",
  "support_url": "https://127.0.0.1:$lw_port_site/support/",
  "statistics_url": "http://127.0.0.1:$lw_port_statistics/",
  "echo_services": ["$echo_url", "${echo_url}ip2", "${echo_url}ip3", "${echo_url}ip4", "${echo_url}ip5"],
  ${extra:+$extra,}
  "ca_bundle": "$state/pki/cacert.pem"
}
JSON
}

# Starts tarnwick-devserver (DEVSERVER) on the picked ports over TREE, its state in STATE; waits until it
# seeds. Its pid in lw_server_pid, its output in $lw_work/devserver.log.
lw_start_port_server() {
    local devserver=$1 tree=$2 state=$3 _
    rm -f "$lw_work/ready"
    "$devserver" --tree "$tree" --state "$state" --ready-file "$lw_work/ready" \
        --server-port "$lw_port_server" --cdn-port "$lw_port_cdn" --site-port "$lw_port_site" \
        --statistics-port "$lw_port_statistics" --echo-port "$lw_port_echo" \
        --tracker-port "$lw_port_tracker" --cdn-lacks binaries/patches/ >"$lw_work/devserver.log" 2>&1 &
    lw_server_pid=$!
    for _ in $(seq 600); do
        [ -f "$lw_work/ready" ] && return 0
        kill -0 "$lw_server_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$lw_work/devserver.log" >&2
    echo "tarnwick-devserver did not start" >&2
    return 1
}

lw_stop_port_server() {
    if [ -n "${lw_server_pid:-}" ] && kill -0 "$lw_server_pid" 2>/dev/null; then
        kill -INT "$lw_server_pid"
        wait "$lw_server_pid" || true
    fi
    lw_server_pid=""
}
