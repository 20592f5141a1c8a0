#!/usr/bin/env bash
# Configures, builds and tests the default, release (-O3), m32, asan and
# clang presets, checks the SONAME of libPelmora, runs the example and an
# install smoke test against the default build, then builds the fuzz preset,
# replays its seeds and runs each fuzz target for a minute, and builds the
# benchmarks and runs each once (bench; no timing is checked). Stops at the
# first failure.
#
# Usage: tools/test-all.sh [--fresh] [PRESET...]   (default: default release m32 asan clang fuzz bench)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=$(nproc)

fresh=()
presets=()
for arg in "$@"; do
  case $arg in
    --fresh) fresh=(--fresh) ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) presets+=("$arg") ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(default release m32 asan clang fuzz bench)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-test.XXXXXX")
current=setup
finish() {
  local rc=$?
  rm -rf "$tmp"
  [ "$rc" -eq 0 ] || printf '\ntest-all: FAILED at "%s" (exit %d)\n' "$current" "$rc" >&2
}
trap finish EXIT

timings=()
step() { current=$*; printf '\n==== %s\n' "$*"; }
fail() { printf 'test-all: FAILED: %s\n' "$*" >&2; exit 1; }

check_soname() {
  local files=("$root"/build/default/lib/libPelmora.so.0*)
  [ -e "${files[0]}" ] || fail "no build/default/lib/libPelmora.so.0*"
  local f soname
  for f in "${files[@]}"; do
    soname=$(readelf -d "$f" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
    [ "$soname" = libPelmora.so.0 ] ||
      fail "$f has SONAME '${soname}', expected libPelmora.so.0"
    echo "$f: SONAME $soname"
  done
}

check_elf32() {
  local f=$root/build/m32/lib/libPelmora.so.0 class
  class=$(readelf -h "$f" | sed -n 's/^ *Class: *//p')
  [ "$class" = ELF32 ] || fail "$f is $class, expected ELF32"
  echo "$f: $class"
}

install_smoke() {
  local prefix=$tmp/prefix client=$tmp/client
  cmake --install build/default --prefix "$prefix"
  mkdir -p "$client"
  cat > "$client/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(PelmoraClient LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(Pelmora 0.1 REQUIRED)
add_executable(x main.cpp)
target_link_libraries(x PRIVATE Pelmora::Pelmora)
add_executable(byname byname.cpp)
target_link_libraries(byname PRIVATE Pelmora::Pelmora)
add_executable(generic ${PELMORA_GENERIC_CLIENT})
target_link_libraries(generic PRIVATE Pelmora::Pelmora)
add_executable(replicate ${PELMORA_REPLICATE_CLIENT})
target_link_libraries(replicate PRIVATE Pelmora::Pelmora)
CMAKE
  cat > "$client/main.cpp" <<'CPP'
#include <Inventory/Ucd9012Controller.h>

#include <iostream>

int main() {
  auto c = Kiv::make<Inventory::PsocPmbusController>(
      Kiv::Name("c"), Hardware::SmbusDeviceId(0x20));
  std::cout << "pollingEnabled: " << std::boolalpha << c->pollingEnabled()
            << '\n';
  return 0;
}
CPP
  # Knows the model only by name: no model header, no symbol of libPelmora,
  # so only the package keeps the library (and its types) linked.
  cat > "$client/byname.cpp" <<'CPP'
#include <Kiv/KivType.h>

#include <cstdio>
#include <iterator>

int main() {
  char const* const names[] = {
      "Inventory::CauseType", "Inventory::VoltageRail", "Inventory::ReloadCauses",
      "Inventory::Cause", "Inventory::PsocCause", "Inventory::PageFaultCause",
      "Inventory::ExternalVoltageRail", "Inventory::Ucd9012ControllerBase",
      "Inventory::Ucd9012Controller", "Inventory::Ucd9032Controller",
      "Inventory::PsocPowerController", "Inventory::PsocPmbusController",
      "Inventory::Ucd9012ControllerDir", "Kiv::GenericIf::List"};
  int missing = 0;
  for (char const* name : names) {
    if (Kiv::KivType::typeNode(Kiv::Name(name))) continue;
    std::printf("no type named %s\n", name);
    ++missing;
  }
  std::printf("%d of %zu types found by name\n", int(std::size(names)) - missing,
              std::size(names));
  return missing != 0;
}
CPP
  # --as-needed forced, whatever the toolchain's default.
  cmake -S "$client" -B "$client/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed \
    -DPELMORA_GENERIC_CLIENT="$root/examples/generic_client.cpp" \
    -DPELMORA_REPLICATE_CLIENT="$root/examples/replicate.cpp"
  cmake --build "$client/build" -j "$jobs"
  # The client must run against the installed libraries, not the build tree.
  if ldd "$client/build/x" | grep -F "$root/build/"; then
    fail "install smoke client resolved libraries from the build tree"
  fi
  "$client/build/x"
  "$client/build/byname"
  "$client/build/generic" >/dev/null
  "$client/build/replicate" --quiet >/dev/null
  # The same clients built from the pkg-config file alone.
  local pcdir=("$prefix"/lib*/pkgconfig) lib
  local libdir=${pcdir[0]%/pkgconfig}
  local pc
  pc=$(PKG_CONFIG_PATH=${pcdir[0]} pkg-config --cflags --libs pelmora)
  # shellcheck disable=SC2086 # pkg-config output is a list of flags
  g++ -std=c++20 -Wl,--as-needed "$client/main.cpp" -o "$client/x-pc" \
    -Wl,-rpath,"$libdir" $pc
  for lib in Pelmora InventorySiblings Kiv; do
    ldd "$client/x-pc" | grep -F "lib$lib.so.0 => $libdir/" ||
      fail "pkg-config client did not resolve lib$lib from $libdir"
  done
  "$client/x-pc"
  # shellcheck disable=SC2086
  g++ -std=c++20 -Wl,--as-needed "$client/byname.cpp" -o "$client/byname-pc" \
    -Wl,-rpath,"$libdir" $pc
  "$client/byname-pc"
}

# Leak checking needs LeakSanitizer's ptrace-based thread suspension; where
# the sandbox forbids it, keep ASan/UBSan but turn leak checking off.
probe_lsan() {
  local probe=$tmp/lsan-probe out
  printf '#include <cstdlib>\nvoid* volatile p;\nint main() { p = std::malloc(64); p = nullptr; return 0; }\n' \
    > "$probe.cpp"
  g++ -fsanitize=address -g "$probe.cpp" -o "$probe"
  out=$(ASAN_OPTIONS=detect_leaks=1 "$probe" 2>&1 || true)
  if grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$out"; then
    echo "LeakSanitizer works: detect_leaks=1"
  else
    printf '%s\n' "$out" | head -5
    echo "WARNING: LeakSanitizer cannot run here; using detect_leaks=0" >&2
    export PELMORA_ASAN_OPTIONS_EXTRA=:detect_leaks=0
  fi
}

for preset in "${presets[@]}"; do
  start=$SECONDS
  if [ "$preset" = bench ]; then
    step "bench: build, and run each benchmark once"
    tools/bench.sh --brief
    timings+=("$(printf '%-8s %4ds' "$preset" $((SECONDS - start)))")
    continue
  fi
  [ "$preset" != asan ] || { step "asan: LeakSanitizer probe"; probe_lsan; }
  step "$preset: configure"
  cmake --preset "$preset" "${fresh[@]}"
  step "$preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  case $preset in
    default) step "default: SONAME"; check_soname ;;
    m32) step "m32: ELF class"; check_elf32 ;;
  esac
  if [ "$preset" = fuzz ]; then
    # The seeds and corpus once, then every target for a minute in parallel.
    step "fuzz: corpus regression"
    tools/fuzz.sh --no-build --regress
    step "fuzz: every target for ${PELMORA_FUZZ_SECONDS:-60}s"
    tools/fuzz.sh --no-build all "${PELMORA_FUZZ_SECONDS:-60}"
  else
    step "$preset: test"
    ctest --preset "$preset" -j "$jobs"
  fi
  if [ "$preset" = default ]; then
    step "default: examples"
    build/default/bin/pelmora_replicate --quiet
    build/default/bin/pelmora_example
    build/default/bin/pelmora_generic >/dev/null
    step "default: install smoke test"
    install_smoke
  fi
  timings+=("$(printf '%-8s %4ds' "$preset" $((SECONDS - start)))")
done

printf '\n==== all passed\n'
printf '%s\n' "${timings[@]}"
