#!/usr/bin/env bash
# Installs what is missing, builds, starts the local maker's server with its
# sample catalogue and opens the application pointed at it. Everything the demo
# writes stays in ./demo: its own plug-in folders, home folder and session, so
# nothing of your own plug-ins is touched. Closing the window stops the server.
#
#   scripts/run.sh                 # demo against the local maker's server
#   ZQM_SERVER=https://... scripts/run.sh   # the application against a server of your choice
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
build=${VPM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j "$(nproc)" vessik-plugins-manager vessik-maker-server vessik-invoke

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No display is available. Run the demo under a virtual one, for example:
  xvfb-run -a -s "-screen 0 1280x1024x24" scripts/run.sh
and look at it with a VNC viewer (x11vnc -display :99) or take screenshots with
  import -display :99 -window root shot.png
MSG
  exit 1
fi

demo="$root/demo"
mkdir -p "$demo/home" "$demo/plugins/VST3" "$demo/plugins/Components" "$demo/Applications"

# Run a copy of the application from the demo folder, so that its self-update
# replaces that copy and never the build's own.
app_name="Vessik Plugins Manager.app"
rm -rf "$demo/Applications/$app_name"
cp -a "$build/$app_name" "$demo/Applications/"
exe="$demo/Applications/$app_name/Contents/MacOS/vessik-plugins-manager"

if [ -n "${ZQM_SERVER:-}" ]; then
  exec "$exe"
fi

server_args=(--port 0)
next_bundle="$build/next/$app_name"
if [ -d "$next_bundle" ] && [ -f tests/keys/update-test-key.pem ]; then
  server_args+=(--app-bundle "$(dirname "$next_bundle")" --app-key tests/keys/update-test-key.pem)
  export ZQM_UPDATE_KEY=$(cat tests/keys/update-test-key.pub.hex)
fi

log="$demo/server.log"
: >"$log"
"$build/tools/maker-server/vessik-maker-server" "${server_args[@]}" >"$log" 2>&1 &
server_pid=$!
tail -n +1 -f "$log" &
tail_pid=$!
trap 'kill "$server_pid" "$tail_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT

url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's/^listening on //p' "$log" | head -n 1)
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "the local maker's server did not start; see $log" >&2
  exit 1
fi

echo
echo "Local maker's server: $url"
echo "Sign in with any address; the code appears here as 'code for <address>: <code>'."
echo

export ZQM_SERVER="$url"
export HOME="$demo/home"
export ZQM_VST3_DIR="$demo/plugins/VST3"
export ZQM_AU_DIR="$demo/plugins/Components"
export ZQM_SESSION_FILE="$demo/session.json"
"$exe"
