#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds.
#   ./setup.sh              normal build in build/
#   ./setup.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
#   ./setup.sh --tsan       ThreadSanitizer build in build-tsan/
#   ./setup.sh --fuzz       libFuzzer targets (clang) in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  libbenchmark-dev
  openssl
  libexpat1-dev libssl-dev libgsasl-dev
  libbotan-2-dev
  libsrtp2-dev
  libspeex-dev libspeexdsp-dev libwebrtc-audio-processing-dev
  libpcsclite-dev pcscd vsmartcard-vpcd
  libsqlite3-dev
  libcurl4-openssl-dev
  libasio-dev libtomlplusplus-dev
  portaudio19-dev
)

# The fuzzers need clang with its fuzzer runtime; only the fuzz build installs it.
if [[ "${1:-}" == --fuzz ]]; then
  PACKAGES+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=(all)
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=Debug -DPTT_SANITIZE=ON)
    ;;
  --tsan)
    build_dir=build-tsan
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTT_TSAN=ON)
    ;;
  --fuzz)
    build_dir=build-fuzz
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTT_FUZZ=ON
             -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)
    targets=(fuzzers)
    ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan|--fuzz]" >&2; exit 2 ;;
esac
# CI builds treat warnings as errors.
if [[ -n "${CI:-}" ]]; then
  options+=(-DPTT_WERROR=ON)
fi

cmake -S . -B "$build_dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
