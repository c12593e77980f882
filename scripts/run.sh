#!/usr/bin/env bash
# Installs what is missing, builds, starts the local maker's server with its
# sample catalogue (and a newer build of the manager as its update) and opens the
# application pointed at it. Everything the demo writes stays in ./demo: its own
# plug-in folders, home folder (with a few presets to delete), settings and
# session, so nothing of your own plug-ins is touched. The sign-in code appears in
# this terminal. Closing the window stops the server.
#
#   scripts/run.sh                          # demo of the Linux edition against the local maker's server
#   ZQM_PLATFORM=macos scripts/run.sh       # the same with the macOS folders, formats and releases
#   xvfb-run -a scripts/run.sh              # the same without a display of your own
#   ZQM_SERVER=https://... scripts/run.sh   # the application against a server of your choice
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Everything is installed and built first, so that the command below works at once
# on a machine without a display.
bash scripts/install-deps.sh
# The page's bundler and renderer come from npm.
[ -d node_modules/esbuild ] || npm ci --no-audit --no-fund --loglevel=error
build=${VPM_BUILD_DIR:-build}
# An existing build folder keeps its own settings (build type, automation).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j "$(nproc)" vessik-plugins-manager vessik-plugins-manager-next vessik-maker-server

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No display is available. Run the demo under a virtual one:
  xvfb-run -a -s "-screen 0 1280x1024x24" scripts/run.sh
The demo prints the display it uses ("window on display :N"); look at it with a
VNC viewer (x11vnc -display :N) or take screenshots with
  import -display :N -window root shot.png
MSG
  exit 1
fi

demo="$root/demo"
mkdir -p "$demo/home" "$demo/data" "$demo/cache" "$demo/config" \
         "$demo/plugins/VST3" "$demo/plugins/Components" "$demo/Applications"

# A few presets and settings of the sample products, for "Delete presets…", where
# the profile looks for them.
if [ "${ZQM_PLATFORM:-}" = macos ]; then
  support="$demo/home/Library/Application Support/Vessik"
  presets="$demo/home/Library/Audio/Presets/Vessik"
else
  support="$demo/config/Vessik"
  presets="$demo/data/Vessik/Presets"
fi
mkdir -p "$support/JSFX" "$presets/Contour" "$presets/Echoes"
[ -e "$support/Contour.prefs" ] || echo 'window-scale=1.25' >"$support/Contour.prefs"
[ -e "$support/JSFX/Echoes-ui-scale.txt" ] || echo '1.0' >"$support/JSFX/Echoes-ui-scale.txt"
[ -e "$presets/Contour/Bright Vocal.preset" ] || echo 'gain=2.5' >"$presets/Contour/Bright Vocal.preset"
[ -e "$presets/Echoes/Slapback.preset" ] || echo 'time=120' >"$presets/Echoes/Slapback.preset"

# Run a copy of the application from the demo folder, so that its self-update
# replaces that copy and never the build's own.
app_name="Vessik Plugins Manager.app"
rm -rf "$demo/Applications/$app_name"
cp -a "$build/$app_name" "$demo/Applications/"
exe="$demo/Applications/$app_name/Contents/MacOS/vessik-plugins-manager"

export HOME="$demo/home"
export XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache" XDG_CONFIG_HOME="$demo/config"
export ZQM_VST3_DIR="$demo/plugins/VST3"
# Used by the macOS profile only: Linux has no Audio Units.
export ZQM_AU_DIR="$demo/plugins/Components"
export ZQM_SESSION_FILE="$demo/session.json"

# Whether the demo's copy of the application runs (its relaunched new version included).
app_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] && return 0
  done
  return 1
}

run_app() {
  echo "window on display ${DISPLAY:-$WAYLAND_DISPLAY}"
  "$exe" || true
  # A self-update quits the application and starts the new version a second later,
  # outside this script: the demo lasts as long as that one does.
  sleep 2
  while app_running; do sleep 1; done
}

if [ -n "${ZQM_SERVER:-}" ]; then
  run_app
  exit 0
fi

key=tests/keys/update-test-key.TEST-ONLY.pem
server_args=(--port 0)
next_dir="$build/next"
if [ -d "$next_dir/$app_name" ] && [ -f "$key" ]; then
  server_args+=(--app-bundle "$next_dir" --app-key "$key")
  export ZQM_UPDATE_KEY=$(cat tests/keys/update-test-key.pub.hex)
fi

log="$demo/server.log"
: >"$log"
"$build/tools/maker-server/vessik-maker-server" "${server_args[@]}" >"$log" 2>&1 &
server_pid=$!
tail -n +1 -f "$log" &
tail_pid=$!
stop_server() {
  kill "$server_pid" "$tail_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# The server says "listening on URL" once it is ready: that line is waited for, as long
# as the server runs, up to VPM_SERVER_WAIT seconds (two minutes; a busy machine may
# need far more than the usual second).
url=""
limit=${VPM_SERVER_WAIT:-120}
waited_from=$SECONDS
while [ -z "$url" ]; do
  url=$(sed -n 's/^listening on //p' "$log" | head -n 1)
  [ -n "$url" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    wait "$server_pid" 2>/dev/null && status=0 || status=$?
    echo "the local maker's server ended before it was ready (exit status $status); see $log" >&2
    exit 1
  fi
  if [ $((SECONDS - waited_from)) -ge "$limit" ]; then
    echo "the local maker's server is still running but not ready after ${limit} s; see $log" \
      "(VPM_SERVER_WAIT sets how long to wait)" >&2
    exit 1
  fi
  sleep 0.1
done
if [ $((SECONDS - waited_from)) -ge 5 ]; then
  echo "the local maker's server took $((SECONDS - waited_from)) s to start"
fi

echo
echo "Local maker's server: $url"
echo "Sign in with any address; the code appears here as 'code for <address>: <code>'."
echo

export ZQM_SERVER="$url"
run_app
