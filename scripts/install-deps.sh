#!/usr/bin/env bash
# Installs what building and testing Corvane needs on Debian, and only what
# is missing: the MinGW-w64 cross compilers, CMake, GoogleTest's sources and
# Wine for both widths. Runs apt-get as root, or through sudo.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in mingw-w64 g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 cmake make googletest wine wine64; do
    have_pkg "$pkg" || need+=("$pkg")
done
have_pkg wine32:i386 || need+=("wine32:i386")

[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "install-deps: need root or sudo to install: ${need[*]}" >&2
    exit 1
fi

echo "install-deps: installing ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
