# Sourced by ./run, ./test and bench/run: installs the Debian packages the build needs, then
# configures and builds into build/ (or $UDPCONSOLE_BUILD_DIR).
#
#   UDPCONSOLE_SANITIZE=1   the folder is (or becomes) a build with AddressSanitizer and
#                           UndefinedBehaviorSanitizer; ./test --sanitize sets it
#   UDPCONSOLE_WERROR=1     warnings are errors (also when CI=true)
#   UDPCONSOLE_TARGET=NAME  builds only that target and what it needs (./run: programs, the
#                           programs without the tests and benchmarks); everything when unset
#
# A folder that is configured already keeps its build type and options: they are given only
# when the folder is new. Asking for sanitizers in a folder configured without them stops here
# rather than turning it into another kind of build.
set -euo pipefail

UDPCONSOLE_PACKAGES=(
  cmake ninja-build make g++ pkg-config           # make: the plain build (package_plain_build)
  qt6-base-dev qt6-base-dev-tools
  qt6-translations-l10n qt6-gtk-platformtheme     # Qt's own texts; the desktop's (dark) theme
  fonts-liberation
  xvfb xauth iproute2 util-linux                  # the tests' loopback namespace and Xvfb
  python3 python3-pyatspi at-spi2-core dbus-daemon  # the accessibility tests
  python3-prometheus-client                       # udpcmd --prom files read by a parser
  libmosquitto-dev mosquitto mosquitto-clients openssl  # udpbridge; its tests: a broker, a client, certificates
  libxcb-damage0-dev libxcb-xtest0-dev            # the window benchmarks watch the X server
  dpkg-dev file gzip                              # the package
  lintian appstream desktop-file-utils groff man-db  # its checks
  imagemagick librsvg2-bin xdotool                # scripts/screenshot, scripts/make-icons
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
configure=()
if [[ ! -f $UDPCONSOLE_BUILD_DIR/CMakeCache.txt ]]; then
  configure+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [[ ${UDPCONSOLE_SANITIZE:-} == 1 ]] && configure+=(-DUDPCONSOLE_SANITIZE=ON)
elif [[ ${UDPCONSOLE_SANITIZE:-} == 1 ]] &&
     ! grep -q '^UDPCONSOLE_SANITIZE:BOOL=ON$' "$UDPCONSOLE_BUILD_DIR/CMakeCache.txt"; then
  echo "$UDPCONSOLE_BUILD_DIR is configured without sanitizers; choose a new folder" \
       "(UDPCONSOLE_BUILD_DIR) for the sanitized build" >&2
  exit 1
fi
if [[ ${UDPCONSOLE_WERROR:-} == 1 || ${CI:-} == true ]]; then
  configure+=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
fi
cmake -S . -B "$UDPCONSOLE_BUILD_DIR" "${configure[@]}" >/dev/null
cmake --build "$UDPCONSOLE_BUILD_DIR" -j"$(nproc)" ${UDPCONSOLE_TARGET:+--target "$UDPCONSOLE_TARGET"}
