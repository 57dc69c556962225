#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kestrelon need.
# Idempotent: when everything is present it only asks dpkg, which takes a moment.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config ccache make
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 zstd
  # core libraries
  nlohmann-json3-dev libfmt-dev libssl-dev zlib1g-dev liblzma-dev libzstd-dev libwebp-dev libopus-dev
  qt6-base-dev qt6-websockets-dev libicu-dev libsecret-1-dev
  # WebRTC (peer connections, data channels, codecs); a browser peer for the interoperability tests;
  # a TURN server on loopback for the relayed path
  libtgowt-dev chromium coturn
  # own transport engine: ECDH, ECDSA, HKDF, DRBG (and later DTLS)
  libmbedtls-dev
  # display sleep (DPMS over XCB); tests: a private D-Bus bus, network namespaces
  libxcb-dpms0-dev dbus-daemon iproute2
  # checking a local account's password between user sessions (PAM)
  libpam0g-dev
  # tests: the desktop launcher that reads autostart entries back (gio)
  libglib2.0-bin
  # passkeys on FIDO2 security keys
  libfido2-dev
  # make run without a display: a private virtual X display with its own cookie, and a screenshot of it
  xvfb xauth x11-apps netpbm
  # tests: an outside oracle for two-factor codes
  oathtool
)
# Node and npm for the interoperability tests' Node peer, only where the machine has no npm of its own
# (Debian's npm package would replace a Node installed from elsewhere).
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
