#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tavrel need.
# Works as root or as a user with sudo; packages already present are skipped.
set -euo pipefail

packages=(
    build-essential cmake ccache pkg-config git dpkg-dev
    libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libjpeg-dev libpng-dev zlib1g-dev
    libfftw3-dev fonts-dejavu-core libcpp-httplib-dev nlohmann-json3-dev libssl-dev
)

if [[ "${1:-}" == "--test" ]]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth x11-utils clang libclang-rt-14-dev ardour imagemagick locales
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if (( ${#missing[@]} == 0 )); then
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
