#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run twice: it asks apt only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git git-lfs ccache mold
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libtomlplusplus-dev libicu-dev
  libcap-dev libcap2-bin
  btrfs-progs util-linux
  gdu coreutils procps lsof
  libhighwayhash-dev
  libzstd-dev
  zlib1g-dev
  libsodium-dev
  libsimdjson-dev
  robin-map-dev
  libre2-dev
  libplist-dev
  golang-go
  adb
  trash-cli
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth dbus-x11 fonts-dejavu-core fonts-noto-cjk
  dbus libnotify-dev libdbusmenu-glib-dev
  webkit2gtk-driver
  xdg-utils desktop-file-utils xdotool x11-utils
  xclip wl-clipboard
  libcurl4-openssl-dev libarchive-dev
  minisign
  libbrotli-dev
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The agent-protocol clients the server's tests drive, pinned in their lock file. The 2.x client
# needs Node 20: Debian's nodejs when node is missing, else npm's `node` package when it is older.
mcp_clients="$(cd "$(dirname "$0")/.." && pwd)/apps/cli/tests/mcp_clients"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  npm install -g --no-audit --no-fund node@20 >/dev/null
fi
# Installed again only when the lock file changed since the last install.
if ! cmp -s "$mcp_clients/package-lock.json" "$mcp_clients/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$mcp_clients" && npm ci --no-audit --no-fund >/dev/null && cp package-lock.json node_modules/.installed-lock.json)
fi
# The desktop interface's npm project (the end-to-end driving script and what it needs), pinned
# in its lock file the same way.
interface="$(cd "$(dirname "$0")/.." && pwd)/apps/desktop/interface"
if ! cmp -s "$interface/package-lock.json" "$interface/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$interface" && npm ci --no-audit --no-fund >/dev/null && cp package-lock.json node_modules/.installed-lock.json)
fi
