#!/usr/bin/env bash
# Installs Kestrelon's desktop integration: the program, its build-info file, the desktop entry with the
# "kestrelon" link scheme and the three document kinds, the machine-wide socket folders, the PAM
# service and the login screen's autostart entry.
# Usage: packaging/install.sh BUILD_FOLDER [PREFIX]   (PREFIX defaults to /usr/local; run as root)
set -euo pipefail

build=${1:?usage: install.sh BUILD_FOLDER [PREFIX]}
prefix=${2:-/usr/local}
here=$(cd "$(dirname "$0")" && pwd)

install -D -m 0755 "$build/app/kestrelon" "$prefix/bin/kestrelon"
install -D -m 0644 "$build/app/kestrelon-build-info.json" "$prefix/bin/kestrelon-build-info.json"
install -D -m 0644 "$here/kestrelon.desktop" "$prefix/share/applications/kestrelon.desktop"
install -D -m 0644 "$here/kestrelon-mime.xml" "$prefix/share/mime/packages/kestrelon.xml"
install -D -m 0644 "$here/tmpfiles.d/kestrelon.conf" /usr/lib/tmpfiles.d/kestrelon.conf
install -D -m 0644 "$here/pam.d/kestrelon" /etc/pam.d/kestrelon
# The login screen's copy: the display manager's greeter starts it on its own X display (GDM reads its
# greeter's autostart folder; an X11 greeter is needed, since the screen is read and driven through X).
install -D -m 0644 "$here/kestrelon-login-window.desktop" /usr/share/gdm/greeter/autostart/kestrelon-login-window.desktop

command -v update-mime-database >/dev/null && update-mime-database "$prefix/share/mime"
command -v update-desktop-database >/dev/null && update-desktop-database "$prefix/share/applications"
command -v systemd-tmpfiles >/dev/null && systemd-tmpfiles --create /usr/lib/tmpfiles.d/kestrelon.conf
# Kestrelon becomes the handler of its links and documents (for the user who runs this, e.g. via sudo -u).
if command -v xdg-mime >/dev/null; then
  xdg-mime default kestrelon.desktop x-scheme-handler/kestrelon application/x-kestrelon-settings \
    application/x-kestrelon-scripts application/x-kestrelon-devices || true
fi
