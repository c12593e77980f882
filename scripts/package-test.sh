#!/usr/bin/env bash
# Checks the application as a Linux package, for real: validates the desktop entry and
# the AppStream metainfo, builds the .deb and the portable .tar.gz from a build folder,
# looks into the archive, installs the .deb on this machine, starts the installed
# program under its own Xvfb with fresh user folders until its window shows the
# sign-in screen, and removes the package again (also when a step fails).
#
#   scripts/package-test.sh [BUILD_DIR]    # default: build; the application must be built
#
# Needs root or password-less sudo (exits 77, "skipped", without them). Refuses to
# run when the package is already installed by someone else: it would remove it.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)

package=vessik-plugins-manager
app_id=com.vessik.PluginsManager
bundle="Vessik Plugins Manager.app"
executable="Contents/MacOS/vessik-plugins-manager"
marker="Contents/Resources/system-package"
installed_bundle="/usr/lib/$package/$bundle"
# Present while this test has the package installed, so that a run that was killed
# before it could clean up is told apart from a package someone else installed.
stamp="$build/package-test.installed"

step() { echo "== $1 (${SECONDS}s)"; }
fail() {
  echo "package test: $*" >&2
  exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "skipped: installing a package needs root or sudo without a password"
    exit 77
  fi
  as_root=(sudo -n)
fi
apt() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o Dpkg::Use-Pty=0 "$@"; }
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vpm-package-XXXXXX")
app_pid=
xvfb_pid=
# A session bus the program started for itself on the display (no bus is named in
# its environment) would outlive the display.
stop_buses() {
  local p
  for p in $(pgrep -x dbus-daemon); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "DISPLAY=$1" && kill "$p" 2>/dev/null
  done
  return 0
}
cleanup() {
  local status=$?
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  if [ -n "${display:-}" ]; then stop_buses "$display"; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -e "$stamp" ]; then
    apt remove "$package" >/dev/null || status=1
    rm -f "$stamp"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if installed; then
  [ -e "$stamp" ] || fail "$package is installed on this machine already; remove it first (apt-get remove $package)"
  apt remove "$package" >/dev/null
  rm -f "$stamp"
fi

# A loopback port nobody listens on: the program must not reach any network.
server="http://127.0.0.1:$(node -e "const s = require('node:net').createServer().listen(0, '127.0.0.1', () => {
  console.log(s.address().port); s.close(); });")"

# The environment a program is run with here, and nothing of this one: fresh home and
# XDG folders under $work/<name> and the unreachable server. Sets `sandbox`.
sandbox_for() {
  local home="$work/$1"
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  sandbox=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_CONFIG_HOME="$home/.config"
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
    XDG_RUNTIME_DIR="$home/runtime" ZQM_SERVER="$server" ZQM_SYSTEM_VST3_DIR="$home/system-vst3")
}

step "validating the desktop entry and the metainfo"
desktop-file-validate "$source_dir/data/linux/$app_id.desktop"
appstreamcli validate --no-net "$build/packaging/$app_id.metainfo.xml"

step "building the packages"
for generator in DEB TGZ; do
  (cd "$build" && cpack -G "$generator") >"$work/cpack-$generator.log" 2>&1 ||
    { cat "$work/cpack-$generator.log" >&2; fail "cpack -G $generator failed"; }
done
made() { sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$work/cpack-$1.log"; }
deb=$(made DEB)
tgz=$(made TGZ)
[ -f "$deb" ] || fail "cpack named no .deb: $(cat "$work/cpack-DEB.log")"
[ -f "$tgz" ] || fail "cpack named no .tar.gz: $(cat "$work/cpack-TGZ.log")"
echo "$deb"
echo "$tgz"
dpkg-deb -f "$deb" Depends

step "checking the portable archive"
[ ! -e "$build/$bundle/$marker" ] || fail "the build's own bundle holds $marker"
mkdir "$work/portable"
tar -xzf "$tgz" -C "$work/portable"
top=$(ls -A "$work/portable")
[ "$top" = "$bundle" ] || fail "the archive should hold just '$bundle', holds: $top"
[ -x "$work/portable/$bundle/$executable" ] || fail "the archive has no executable $executable"
[ -f "$work/portable/$bundle/Contents/Info.plist" ] || fail "the archive has no Info.plist"
[ ! -e "$work/portable/$bundle/$marker" ] || fail "the archive holds $marker"
sandbox_for home-portable
portable_status=$("${sandbox[@]}" "$work/portable/$bundle/$executable" status --json)
grep -q '"packaged":false' <<<"$portable_status" || fail "the unpacked copy counts as packaged: $portable_status"

step "installing the .deb"
touch "$stamp"
apt install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
installed || fail "$package is not installed after apt-get install"
for file in /usr/bin/$package /usr/share/applications/$app_id.desktop \
  /usr/share/icons/hicolor/scalable/apps/$app_id.svg /usr/share/metainfo/$app_id.metainfo.xml \
  "$installed_bundle/Contents/Info.plist" "$installed_bundle/$marker"; do
  [ -e "$file" ] || fail "not installed: $file"
done
[ "$(readlink -f /usr/bin/$package)" = "$installed_bundle/$executable" ] ||
  fail "/usr/bin/$package leads to $(readlink -f /usr/bin/$package)"
[ -x "$installed_bundle/$executable" ] || fail "$installed_bundle/$executable is not executable"
desktop=/usr/share/applications/$app_id.desktop
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(desktop_key Exec)" = "$package" ] || fail "the desktop entry starts '$(desktop_key Exec)'"
[ "$(desktop_key Icon)" = "$app_id" ] || fail "the desktop entry's icon is '$(desktop_key Icon)'"
# The launcher hands the subcommand and its options over; the marker makes the copy packaged.
sandbox_for home-status
installed_status=$("${sandbox[@]}" "$package" status --json)
grep -q '"packaged":true' <<<"$installed_status" || fail "the installed copy does not count as packaged: $installed_status"

step "starting the installed program under Xvfb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || fail "Xvfb did not report its display"
sandbox_for home-window
"${sandbox[@]}" DISPLAY="$display" NO_AT_BRIDGE=1 "$package" >"$work/app.log" 2>&1 &
app_pid=$!

# The window's picture is taken until it shows the sign-in screen (a fresh home has
# no session), with the page's own colours telling it apart from a loading or
# signed-in window.
window=
verdict="no window yet"
deadline=$((SECONDS + 40))
until [ -n "$window" ] && DISPLAY=$display import -window "$window" -depth 8 "ppm:$work/window.ppm" 2>/dev/null &&
  verdict=$(node "$source_dir/tests/package/signin_screen.mjs" "$work/window.ppm"); do
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "the program ended before showing its window"; }
  if [ "$SECONDS" -ge "$deadline" ]; then
    [ -f "$work/window.ppm" ] && convert "ppm:$work/window.ppm" "$build/package-test-window.png" &&
      echo "the window's last picture: $build/package-test-window.png" >&2
    cat "$work/app.log" >&2
    fail "no sign-in screen within 40 s: $verdict"
  fi
  sleep 0.5
  window=$(DISPLAY=$display xwininfo -root -tree | awk '/"Vessik Plugins Manager": \(/ { print $1; exit }')
done
echo "sign-in screen: $verdict"
[ "$(readlink "/proc/$app_pid/exe")" = "$installed_bundle/$executable" ] ||
  fail "the window belongs to $(readlink "/proc/$app_pid/exe"), not the installed bundle"
wm_class=$(DISPLAY=$display xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$wm_class" = "$(desktop_key StartupWMClass)" ] ||
  fail "the window's class is '$wm_class', the desktop entry's StartupWMClass '$(desktop_key StartupWMClass)'"

kill -TERM "$app_pid"
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 10 s of SIGTERM"
app_status=0
wait "$app_pid" || app_status=$?
app_pid=
[ "$app_status" -eq 0 ] || { cat "$work/app.log" >&2; fail "the program ended with status $app_status on SIGTERM"; }

step "removing the package"
apt remove "$package" >/dev/null
rm -f "$stamp"
! installed || fail "$package is still installed after apt-get remove"
for file in /usr/bin/$package "$installed_bundle"; do
  [ ! -e "$file" ] || fail "apt-get remove left $file behind"
done
step "done"
