#!/usr/bin/env bash
# Builds the Debian packages `tavrin` (the client) and `tavrin-server` with CPack and checks them
# with lintian. The packages land in build/packages (TAVRIN_PACKAGE_DIR chooses another folder).
#
#   bash scripts/package.sh
#
# TAVRIN_BUILD_DIR chooses the build folder (default build), TAVRIN_PACKAGE_VERSION another
# version number for the packages than the project's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build_dir=${TAVRIN_BUILD_DIR:-build}
jobs=${TAVRIN_JOBS:-2}

bash scripts/install.sh

generator=()
[[ -f "$build_dir/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}"
cmake --build "$build_dir" -j "$jobs" --target tavrin tavrin-server tavrin_changelogs

out=$(realpath -m "${TAVRIN_PACKAGE_DIR:-$build_dir/packages}")
mkdir -p "$out"
version_args=()
[[ -n "${TAVRIN_PACKAGE_VERSION:-}" ]] && version_args=(-D "CPACK_PACKAGE_VERSION=$TAVRIN_PACKAGE_VERSION")
cpack --config "$build_dir/CPackConfig.cmake" -B "$out" "${version_args[@]}"
rm -rf "$out/_CPack_Packages"

shopt -s nullglob
packages=("$out"/*.deb)
((${#packages[@]} == 2)) || { echo "package.sh: expected two packages in $out" >&2; exit 1; }
echo "package.sh: checking with lintian"
lintian --fail-on error --no-tag-display-limit "${packages[@]}"
printf 'package.sh: %s\n' "${packages[@]}"
