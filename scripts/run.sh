#!/usr/bin/env bash
# Builds the client and the reference server, makes the demo library on first use, starts
# tavrin-server on 127.0.0.1:5050 and opens the client against it. Closing the client stops
# the server.
#
# TAVRIN_BUILD_DIR chooses another build folder (default build); TAVRIN_JOBS the parallelism
# (default 2).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${TAVRIN_BUILD_DIR:-build}
jobs=${TAVRIN_JOBS:-2}
host=127.0.0.1
port=5050
server_url="http://$host:$port"
library_dir="$build_dir/demo-library"
data_dir="$build_dir/server-data"
server_log="$build_dir/server.log"
client_pid_file="$build_dir/client.pid"

log() { echo "run.sh: $*"; }

server_pid=""
client_pid=""
cleanup() {
    set +e
    if [[ -n "$client_pid" ]] && kill -0 "$client_pid" 2>/dev/null; then
        log "stopping the client"
        # Stopping the program itself lets xvfb-run, when it is used, shut its X server down.
        [[ -s "$client_pid_file" ]] && kill -TERM "$(cat "$client_pid_file")" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$client_pid" 2>/dev/null || break
            sleep 0.1
        done
        # Whatever is left of the client's process group.
        kill -TERM -- "-$client_pid" 2>/dev/null || true
        wait "$client_pid" 2>/dev/null || true
    fi
    rm -f "$client_pid_file"
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        log "stopping tavrin-server"
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a script by its own interpreter even when the checkout lost its executable bit.
run_script() {
    local script=$1
    shift
    if [[ -x "$script" ]]; then
        "$script" "$@"
        return
    fi
    local shebang interpreter
    IFS= read -r shebang <"$script" || true
    if [[ "$shebang" == '#!'* ]]; then
        read -ra interpreter <<<"${shebang#\#!}"
        "${interpreter[@]}" "$script" "$@"
    else
        bash "$script" "$@"
    fi
}

port_in_use() { (: <"/dev/tcp/$host/$port") 2>/dev/null; }

bash scripts/install.sh

generator=()
[[ -f "$build_dir/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}"
cmake --build "$build_dir" --target tavrin tavrin-server -j "$jobs"

if [[ ! -f "$library_dir/library.json" ]]; then
    log "making the demo library in $library_dir"
    run_script scripts/make-demo-library "$library_dir"
fi

if port_in_use; then
    log "port $port on $host is already in use: another tavrin-server (or another program)" >&2
    log "is listening there. Stop it and run this command again." >&2
    exit 1
fi

mkdir -p "$data_dir"
log "starting tavrin-server on $server_url (music: $library_dir, data: $data_dir, log: $server_log)"
"$build_dir/server/tavrin-server" --music-dir "$library_dir" --data-dir "$data_dir" \
    --bind "$host" --port "$port" >"$server_log" 2>&1 &
server_pid=$!

deadline=$((SECONDS + 30))
until grep -q "listening on http://" "$server_log" 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
        server_pid=""
        log "tavrin-server stopped before it was ready:" >&2
        cat "$server_log" >&2
        exit 1
    fi
    if ((SECONDS >= deadline)); then
        log "tavrin-server did not report its address within 30 s:" >&2
        cat "$server_log" >&2
        exit 1
    fi
    sleep 0.2
done
log "$(grep -m1 "listening on http://" "$server_log")"

# The client writes down its own pid (through a shell that then becomes it) so that it can be
# stopped on its own, inside xvfb-run as well.
client=(bash -c 'echo $$ >"$0" && exec "$@"' "$client_pid_file" "$build_dir/src/tavrin")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    log "no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the client runs on a virtual"
    log "X display (xvfb-run) and is not visible; press Ctrl+C to stop"
    client=(xvfb-run -a -s "-screen 0 1280x800x24" "${client[@]}")
fi

log "starting the client against $server_url"
# A process group of its own: a Ctrl+C reaches this script, which stops the client and then
# the server in that order.
TAVRIN_SERVER_URL="$server_url" setsid "${client[@]}" &
client_pid=$!
set +e
wait "$client_pid"
status=$?
set -e
client_pid=""
log "the client exited with status $status"
exit "$status"
