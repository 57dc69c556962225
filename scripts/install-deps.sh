#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kestrelon need.
# Idempotent: when everything is present it only asks dpkg, which takes a moment.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config ccache make mold
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 zstd
  # core libraries
  nlohmann-json3-dev libfmt-dev libssl-dev zlib1g-dev liblzma-dev libzstd-dev libwebp-dev libyuv-dev libopus-dev
  qt6-base-dev qt6-websockets-dev libicu-dev libsecret-1-dev
  # WebRTC (peer connections, data channels, codecs); a browser peer for the interoperability tests;
  # a TURN server on loopback for the relayed path
  libtgowt-dev chromium coturn
  # own transport engine: ECDH, ECDSA, HKDF, DRBG and DTLS; ICE of its sessions; tests: the DTLS peer
  # on the other side (openssl s_server and s_client)
  libmbedtls-dev libnice-dev openssl
  # display sleep (DPMS over XCB); tests: a private D-Bus bus, network namespaces
  libxcb-dpms0-dev dbus-daemon iproute2
  # tests: a keyring on that private bus for the Secret Service keychain, and a second program that
  # changes its items
  gnome-keyring libsecret-tools
  libxcb1-dev libxcb-dpms0-dev dbus-daemon iproute2
  # settings files (XML property lists; binary ones read too); tests: Python's plistlib
  libplist-dev
  # how long the computer's own keyboard and mouse were left alone (the X screen saver extension)
  libxss-dev
  # checking a local account's password between user sessions (PAM)
  libpam0g-dev
  # tests: the desktop launcher that reads autostart entries back (gio)
  libglib2.0-bin
  # opening a file or folder for the technician with the desktop's own application
  xdg-utils
  # passkeys on FIDO2 security keys
  libfido2-dev
  # make run without a display: a private virtual X display with its own cookie, and a screenshot of it
  xvfb xauth x11-apps netpbm
  # screen codec tiles: JPEG (TurboJPEG), colour profiles (lcms2); tests: the reference QOI header and
  # the WebP and JPEG command-line decoders
  libturbojpeg0-dev liblcms2-dev libqoi-dev webp libjpeg-turbo-progs
  # screen capture over X11 (shared-memory images, damage, cursor, composite, monitors, pointer moves),
  # colour profiles, CPU scaling and PNG of the cursor; tests: a virtual X server, monitor splitting and
  # the conversion reference
  libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-composite0-dev libxcb-randr0-dev
  libxcb-xtest0-dev liblcms2-dev libswscale-dev libpng-dev xvfb x11-xserver-utils ffmpeg
  # the computer's sound for the session (the monitor of the default output), the output mute and the
  # ring of a waiting request; tests: a private PulseAudio daemon with a null sink
  libpulse-dev libcanberra-dev pulseaudio pulseaudio-utils
  # input injection over X11: fake input, the keymap and its compose tables; tests: keymaps to switch
  libxkbcommon-x11-dev libxkbcommon-dev libxcb-xinput-dev x11-xkb-utils
  # fuzzing (`make fuzz`): clang, libFuzzer and the sanitizer runtimes it links
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
  # the desktop's event sounds (a screenshot's sound)
  libcanberra-dev
  # tests: an outside oracle for two-factor codes
  oathtool
  # the two-factor set-up link as a QR code; tests: the QR decoder that reads it back
  libqrencode-dev zbar-tools
  # video coders: H.264 encoding; tests: the H.264 decoder as the outside reference
  libx264-dev libavcodec-dev libavutil-dev
  # video coders: HEVC (x265) and the second H.264 coder (OpenH264); AV1 encoders for the coder
  # comparison and the AV1 decoder's test streams
  libx265-dev libopenh264-dev libaom-dev libsvtav1enc-dev
  # video drawing: OpenGL through Qt, Mesa's software rasteriser for tests without a GPU; decoding of
  # H.264, H.265 and AV1 (FFmpeg's decoders, dav1d); benchmarks: libyuv as the conversion peer
  libqt6opengl6-dev libgl1-mesa-dri libdav1d-dev libyuv-dev libswscale-dev
  # recording the benchmarks' screen content: a terminal and a browser window driven by fake input,
  # fixed fonts, desktop clients and a clip player on a virtual X display
  xterm xdotool x11-apps fonts-dejavu-core ffmpeg chromium xvfb zstd
  # the clipboard tests' other X client
  xclip
  # wake-on-LAN tests: the outside reference for the magic packet
  wakeonlan
  # the session window's tests: a window manager whose own key bindings the shortcut grab must beat
  openbox
  # Copy Text: text recognition with its English data; the benchmark's peer is the tesseract command
  libtesseract-dev tesseract-ocr-eng tesseract-ocr time
  # the session window's swipes: the attached HID devices (is a multi-touch mouse there?) through udev
  libudev-dev
  # Copy Text: text recognition with its English data
  libtesseract-dev tesseract-ocr-eng
  # the end-to-end benchmark's peer pair: a VNC server on the host display and a VNC viewer (Tight)
  x11vnc tigervnc-viewer
  # print jobs from the technician: the CUPS client library; tests: a private print scheduler whose
  # queue prints into a file
  libcups2-dev cups-daemon cups-client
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
