# Sourced by ./run and ./test: installs the Debian packages the build needs, then configures and
# builds into build/ (or $UDPCONSOLE_BUILD_DIR).
set -euo pipefail

UDPCONSOLE_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6
  fonts-liberation
  xvfb xauth iproute2 util-linux
  dpkg-dev file
)

missing=()
for p in "${UDPCONSOLE_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) == 0 ]]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

UDPCONSOLE_BUILD_DIR=${UDPCONSOLE_BUILD_DIR:-build}
cmake -S . -B "$UDPCONSOLE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$UDPCONSOLE_BUILD_DIR" -j"$(nproc)"
