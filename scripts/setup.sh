#!/usr/bin/env bash
# Makes sure the build tools are present: installs the missing Debian
# packages when run as root, otherwise names them and fails.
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
# The tests parse every KVSML file they produce with libxml2's xmllint.
command -v xmllint >/dev/null 2>&1 || need+=(libxml2-utils)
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
