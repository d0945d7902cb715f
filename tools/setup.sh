#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev
  zlib1g-dev libjpeg62-turbo-dev libcrypto++-dev
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-translations-l10n libgl-dev fonts-wqy-microhei
  unicode-data libbz2-dev libwmf-dev
  libzint-dev libxlsxwriter-dev
  libsane-dev libsane1
  poppler-utils libminizip-dev
  libfreexl-dev
  libsqlite3-dev ncompress pxlib-dev python3-reportlab xvfb xauth
  python3-openpyxl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and need root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
