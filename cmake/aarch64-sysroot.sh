#!/bin/sh
# Lays out the arm64 libraries the cross build needs beyond Debian's cross
# toolchain (its C and C++ runtimes live in /usr/aarch64-linux-gnu): the
# Android log library and Google Benchmark. Installing them through dpkg
# multiarch would pull the arm64 C library and with it an upgrade of the
# host's, so the packages are fetched with a private apt state (the host's
# sources, its dpkg database untouched) and unpacked into SYSROOT.
#
#   cmake/aarch64-sysroot.sh SYSROOT
set -eu
sysroot=${1:?usage: $0 SYSROOT}
packages="android-liblog android-liblog-dev libbenchmark1debian libbenchmark-dev"

[ -f "$sysroot/.packages" ] && [ "$(cat "$sysroot/.packages")" = "$packages" ] && exit 0

mkdir -p "$sysroot"
sysroot=$(cd "$sysroot" && pwd)
state="$sysroot/.apt"
rm -rf "$state"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
: >"$state/status"
set -- -q -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status" \
       -o "Dir::Cache=$state/cache" -o APT::Architecture=arm64 -o APT::Architectures::=arm64 \
       -o APT::Sandbox::User=root
apt-get "$@" update >"$state/update.log" 2>&1 || { cat "$state/update.log" >&2; exit 1; }
(cd "$state/debs" && apt-get "$@" download $packages)
for deb in "$state/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
rm -rf "$state"
echo "$packages" >"$sysroot/.packages"
