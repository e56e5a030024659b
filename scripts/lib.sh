# Shared by scripts/run and scripts/test: install what is missing, configure and build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BELVORA_BUILD:-$ROOT/build}

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev
  portaudio19-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils xdotool xclip imagemagick libgl1-mesa-dri openbox
  jackd2
  pasmo z80asm binutils-z80 libdsk-utils cpmtools sox
  zip unzip python3 python3-pil fonts-dejavu-core fonts-noto-mono strace
  fusefat dosfstools exfat-fuse exfatprogs ntfs-3g
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Configures the build; arguments are extra CMake options.
configure() {
  local firmware=""
  [ -d "$ROOT/../shared/testdata/roms" ] && firmware=$(cd "$ROOT/../shared/testdata/roms" && pwd)
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBELVORA_FIRMWARE_DIR="${BELVORA_FIRMWARE_DIR:-$firmware}" "$@"
}

# Builds the given targets, or the whole tree (tests, fuzz corpora, benchmarks) without any.
build() {
  if [ $# -gt 0 ]; then
    cmake --build "$BUILD" -j "$(nproc)" --target "$@"
  else
    cmake --build "$BUILD" -j "$(nproc)"
  fi
}
