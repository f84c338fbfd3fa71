#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need (only those missing),
# and a decimal-comma locale so the tests that write numbers under one run instead of skipping.
set -e
packages="cmake g++ make pkg-config zlib1g-dev libspdlog-dev libfmt-dev libxml2-dev libcfitsio-dev
libtinyxml-dev libsimpleini-dev libusb-dev libusb-0.1-4 libusb-1.0-0-dev libgtest-dev libgmock-dev
libbenchmark-dev
libtiff-tools libtiff-dev python3-numpy python3-astropy python3-tifffile python3-fabio python3-pil locales"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  { $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen && $sudo locale-gen >/dev/null; } ||
    echo "no decimal-comma locale: its tests skip"
fi
