#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine (only what is missing).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Every package a test or the demo uses is named here: with --no-install-recommends
# nothing comes along that is only recommended (python3-pymodbus needs
# python3-serial-asyncio for its serial client).
native=(build-essential cmake ninja-build pkg-config googletest libbenchmark-dev libcrypt-dev openssl
        socat mbpoll tshark expect telnet libmodbus-dev lua5.4 iproute2
        python3 python3-pymodbus python3-serial python3-serial-asyncio
        p7zip-full mercurial subversion chrony libxml2-utils nlohmann-json3-dev
        libwxgtk3.2-dev xvfb xauth openbox xdotool x11-utils imagemagick
        clang-14 clang libclang-rt-14-dev)
cross=(g++-arm-linux-gnueabihf qemu-user libcrypt-dev:armhf libc6-dev:armhf libstdc++6:armhf)

want=("${native[@]}")
if [ "${1:-}" = "--all" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        $SUDO dpkg --add-architecture armhf
        NEED_UPDATE=1
    fi
    want+=("${cross[@]}")
fi

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${NEED_UPDATE:-}" ]; then
    $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    # The SNTP tests start chronyd themselves on a loopback port: installing chrony
    # must not start the machine's time service, so service starts are refused for
    # the time of the installation.
    policy=/usr/sbin/policy-rc.d
    own_policy=""
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
        $SUDO chmod 755 "$policy"
        own_policy=1
    fi
    status=0
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
    if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; fi
    if [ "$status" -ne 0 ]; then exit "$status"; fi
fi
