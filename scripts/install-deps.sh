#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run twice: it asks apt only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git git-lfs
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
  libplist-dev
  golang-go
  adb
  trash-cli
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
