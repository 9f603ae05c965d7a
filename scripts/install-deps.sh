#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine (run as root).
# Idempotent: packages already present are skipped by apt, and the ONNX Runtime library
# is fetched only when the pinned copy is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORT_VERSION="${ORT_VERSION:-1.30.0}"
ORT_DIR="$here/third_party/onnxruntime"

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6 (qt6-translations-l10n holds the "qt_zh_CN"/"qtbase_zh_CN" translations the programs install at start-up)
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libqt6sql6-sqlite libsqlite3-dev qt6-translations-l10n qt6-l10n-tools
  # VTK 9.1, DCMTK 3.6.7 (library and command-line tools used as test peers)
  libvtk9-dev libdcmtk-dev dcmtk
  # Boost.Log and friends
  libboost-log-dev libboost-filesystem-dev libboost-thread-dev libboost-date-time-dev libboost-system-dev
  # archives, crypto, codecs
  zlib1g-dev libminizip-dev libssl-dev libopenjp2-7-dev libopenjp2-tools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libinsighttoolkit5-dev
  xvfb xauth x11-apps x11-utils imagemagick libgl1-mesa-dri mesa-utils
  libxcb1-dev  # the GUI stall benchmark pings windows over its own X connection
  zip unzip p7zip-full libgdcm-tools dcm2niix valgrind sqlite3
  dicom3tools  # dciodvfy: the IOD validator the staging writer tests run on written files
  orthanc  # a second DICOM peer for the network tests and benchmark (run by the tests, never as the service)
  poppler-utils
  faketime  # fixed dates for the network data page's date-range tests
  python3 python3-pydicom python3-nibabel python3-onnx python3-numpy python3-scipy
  python3-skimage
  # fonts standing in for the Windows ones
  fonts-noto-cjk fonts-liberation
  fonts-noto-color-emoji  # the emoji of the 2D page's preset and panel texts
)
# npm is used once to fetch the ONNX Runtime library; take Debian's only when none is installed
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: the shared library shipped inside the npm package onnxruntime-node.
# `npm pack` only downloads the tarball; no install script runs.
if [ ! -f "$ORT_DIR/lib/libonnxruntime.so.1" ] || [ "$(cat "$ORT_DIR/VERSION" 2>/dev/null)" != "$ORT_VERSION" ]; then
  command -v npm >/dev/null || { echo "npm is needed to fetch ONNX Runtime" >&2; exit 1; }
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "onnxruntime-node@$ORT_VERSION" >/dev/null)
  tar -xzf "$tmp"/onnxruntime-node-*.tgz -C "$tmp" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  mkdir -p "$ORT_DIR/lib"
  cp "$tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ORT_DIR/lib/"
  ln -sf libonnxruntime.so.1 "$ORT_DIR/lib/libonnxruntime.so"
  echo "$ORT_VERSION" > "$ORT_DIR/VERSION"
fi
