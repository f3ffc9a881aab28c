#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo. Idempotent: only
# missing packages are installed. Run as root (or with sudo available) on Debian 12.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake ninja-build pkg-config clang-format ccache
    # libraries
    qtbase5-dev libqt5svg5-dev libtorrent-rasterbar-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev
    nlohmann-json3-dev libspdlog-dev libcli11-dev libgtest-dev libcpp-httplib-dev
    # fuzzing
    clang libclang-rt-14-dev
    # reference tools, servers and display for tests, benchmarks and the demo
    opentracker xdelta3 zip unzip curl aria2 hyperfine xvfb xauth openssl procps e2fsprogs util-linux python3
    # a stock web server serving a published tree in the end-to-end tests (each test starts its own)
    nginx-light
    # X11 window queries of the single-instance guard, a desktop's window manager and tray for its tests,
    # and driving and photographing the launcher window under Xvfb
    libxcb1-dev libxcb-ewmh-dev openbox trayer xdotool x11-utils imagemagick
    # fonts: the launcher's UI font, and a CJK font for the artwork generator's Chinese pictures
    fonts-roboto-unhinted fonts-wqy-microhei
    # the diagnostics' tools: echo requests, route traces, the device list, the file manager's opener
    iputils-ping iputils-tracepath pciutils xdg-utils
    # the taskbar progress on Linux (a Unity LauncherEntry signal on the session bus), and a private
    # session bus with its monitor for that signal's tests
    libdbus-1-dev dbus-daemon dbus-bin
    # the Windows build: the mingw-w64 cross compiler (POSIX thread model), zlib for it, wine to run the
    # Windows programs, NSIS for the installer; scripts/windows-deps.sh unpacks Debian's source packages
    # (dpkg-dev) and builds them (OpenSSL's Configure needs perl, Qt's configure perl and python)
    mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools wine64 nsis dpkg-dev perl patch
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#PACKAGES[@]} packages are installed"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"

# Debian starts a package's service when it is installed. The tests run their own nginx on loopback
# ports; a system one on port 80 would only get in the way (or fail the install when the port is taken),
# so no service may start during the install unless the machine already has a policy of its own.
POLICY=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\n# Written by scripts/setup.sh for the length of one install.\nexit 101\n' |
        $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    own_policy=1
    trap '$SUDO rm -f "$POLICY"' EXIT
fi

$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"

if [ "$own_policy" = 1 ]; then
    $SUDO rm -f "$POLICY"
    trap - EXIT
fi

# Keep the system nginx off at boot too, with or without systemd; stop one that started anyway.
if [ -x /usr/sbin/nginx ]; then
    if [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now nginx.service >/dev/null 2>&1 || true
    else
        $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
        if [ -e /run/nginx.pid ]; then
            $SUDO /usr/sbin/nginx -s quit >/dev/null 2>&1 || true
        fi
    fi
fi
