#!/usr/bin/env bash
# Installs everything needed to build and test Pelmora on Debian 12.
# Run as root (or as a user with sudo). Safe to run again.
set -euo pipefail

packages=(
  cmake
  ninja-build
  make
  g++
  g++-multilib          # -m32 compiler/runtime for the m32 preset
  clang                 # the clang and fuzz presets
  libclang-rt-14-dev    # libFuzzer and the sanitizer runtimes of the fuzz preset
  libgtest-dev
  libgmock-dev
  googletest            # GoogleTest + GoogleMock sources in /usr/src/googletest
  libbenchmark-dev
  libprotobuf-dev       # protobuf: a baseline of the benchmarks only
  protobuf-compiler
  clang-format
  binutils              # readelf, used by tools/test-all.sh
  pkgconf               # pkg-config, for the install smoke test
  python3               # tools/reference.py, which checks docs/reference.md
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${packages[@]}"
