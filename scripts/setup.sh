#!/usr/bin/env bash
# Makes sure the build tools are present: installs the missing Debian
# packages when run as root, otherwise names them and fails.
# Every package goes on a line of its own kind, need+=(NAME); a package the
# build can do without carries "# optional" on that line. The README lists
# the others between its "required packages" marks, and names the optional
# ones (scripts/check_packages.sh, run by the test suite, compares them).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v g++ >/dev/null 2>&1 || need+=(g++)
if [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then
  need+=(libgtest-dev)
fi
# Open MPI: the MPI build of lumo_filter and its tests under mpirun.
compgen -G "/usr/lib/*/openmpi/include/mpi.h" >/dev/null || need+=(libopenmpi-dev)
command -v mpirun >/dev/null 2>&1 || need+=(openmpi-bin)
# Output checksums (XXH3-64) and the manifest's JSON.
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
if [ ! -f /usr/include/oneapi/tbb.h ] && [ ! -f /usr/local/include/oneapi/tbb.h ]; then
  need+=(libtbb-dev)
fi
# VTK input: expat for the XML files, zlib, LZ4 and LZMA for compressed arrays.
[ -f /usr/include/expat.h ] || need+=(libexpat1-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -f /usr/include/lz4.h ] || need+=(liblz4-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
# The source-floor check (scripts/check_floors.py) runs on Debian's python3.
[ -x /usr/bin/python3 ] || need+=(python3)
# The tests parse every KVSML file they produce with libxml2's xmllint.
command -v xmllint >/dev/null 2>&1 || need+=(libxml2-utils)
# The ParaView reader plugin (paraview_plugin/), optional: paraview-dev and
# every development package its CMake configuration requires (each one fails
# the configure when missing); pvpython and pvbatch (python3-paraview) run the
# plugin tests, xvfb-run renders the example's screenshot. Not libvtk9-dev:
# it conflicts with python3-paraview.
optional=()
optional+=(paraview-dev python3-paraview xvfb)
optional+=(qtbase5-dev qttools5-dev libutfcpp-dev libx11-dev libfreetype-dev libpython3-dev)
optional+=(libhdf5-dev libboost-dev libnetcdf-dev python3-mpi4py libdouble-conversion-dev libtiff-dev)
optional+=(libtheora-dev libogg-dev libpng-dev libjpeg-dev libglew-dev libgl2ps-dev libgdal-dev)
optional+=(libxml2-dev liblzma-dev liblz4-dev libexpat1-dev zlib1g-dev libeigen3-dev)
optional+=(libavcodec-dev libavformat-dev libavutil-dev libswscale-dev)
for p in "${optional[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need=("${need[@]}" "$p")
done
if [ ${#need[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq "${need[@]}" >/dev/null
else
  echo "setup: missing packages: ${need[*]} (install them with apt-get as root)" >&2
  exit 1
fi
