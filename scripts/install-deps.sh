#!/usr/bin/env bash
# Installs every Debian package that the build, the application and the tests need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libssl-dev libicu-dev
  libarchive-dev libcpp-httplib-dev libcli11-dev libtomlplusplus-dev ca-certificates strace
  libgtest-dev googletest libgmock-dev
  xvfb xauth imagemagick dbus-x11 at-spi2-core
  chromium zip unzip tinyproxy ansible-core nginx systemd python3-pyatspi
  clang-19 libclang-rt-19-dev clang-format
  desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js with npm usually comes with the machine; Debian's packages serve otherwise.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
