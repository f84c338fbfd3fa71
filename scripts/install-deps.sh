#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need (only those missing).
set -e
packages="cmake g++ make pkg-config zlib1g-dev libspdlog-dev libfmt-dev libxml2-dev libcfitsio-dev
libtinyxml-dev libsimpleini-dev libusb-dev libusb-0.1-4 libusb-1.0-0-dev libgtest-dev libgmock-dev
libbenchmark-dev
libtiff-tools libtiff-dev python3-numpy python3-astropy python3-tifffile python3-fabio python3-pil"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
