#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tolvink need, and only
# those that are missing, so a machine that has them all is left alone.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libcsv-dev
  libexpat1-dev
  libre2-dev
  libssl-dev openssl
  qt6-base-dev
  clang libclang-rt-dev
  help2man
  desktop-file-utils appstream lintian
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
