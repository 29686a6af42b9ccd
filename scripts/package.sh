#!/usr/bin/env bash
# Builds the Debian packages `tavrin` (the client) and `tavrin-server` with CPack and checks them
# with lintian. The packages land in build/packages (TAVRIN_PACKAGE_DIR chooses another folder).
#
#   bash scripts/package.sh
#
# With --portable it builds the packaged client instead: one executable file, Tavrin, that
# lives in a folder its user owns with its assets beside it and updates itself from the server.
# It lands in build/packages/Tavrin-VERSION-linux/ (and a .tar.gz of that folder). The build
# trusts updates signed with one release key: its public key comes from --key KEY (KEY.pub, as
# `tavrin-server gen-key` writes it) or the variable TAVRIN_RELEASE_PUBLIC_KEY. With --key and
# --releases-dir DIR the build is also signed and published into the server's releases folder
# with `tavrin-server sign-release`:
#
#   bash scripts/package.sh --portable --key release.key --releases-dir /var/lib/tavrin-server/data/releases
#
# TAVRIN_BUILD_DIR chooses the build folder (default build), TAVRIN_PACKAGE_VERSION another
# version number for the packages than the project's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build_dir=${TAVRIN_BUILD_DIR:-build}
jobs=${TAVRIN_JOBS:-2}

portable=0
key=""
releases_dir=""
while (($# > 0)); do
    case "$1" in
    --portable) portable=1 ;;
    --key) key=$2; shift ;;
    --releases-dir) releases_dir=$2; shift ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
if [[ -n "$releases_dir" && -z "$key" ]]; then
    echo "package.sh: --releases-dir needs --key" >&2
    exit 2
fi

bash scripts/install.sh

if ((portable)); then
    public_key=${TAVRIN_RELEASE_PUBLIC_KEY:-}
    if [[ -n "$key" ]]; then
        [[ -f "$key.pub" ]] || { echo "package.sh: no public key $key.pub beside $key" >&2; exit 1; }
        public_key=$(tr -d '[:space:]' <"$key.pub")
    fi
    if [[ -z "$public_key" ]]; then
        echo "package.sh: a portable build needs the release public key (--key KEY or TAVRIN_RELEASE_PUBLIC_KEY)" >&2
        exit 1
    fi
    generator=()
    [[ -f "$build_dir/CMakeCache.txt" ]] || generator=(-G Ninja)
    cmake -S . -B "$build_dir" "${generator[@]}" "-DTAVRIN_RELEASE_PUBLIC_KEY=$public_key"
    cmake --build "$build_dir" -j "$jobs" --target tavrin-portable tavrin-server
    version=$("$build_dir/portable/Tavrin" --version | awk '{print $2}')
    out=$(realpath -m "${TAVRIN_PACKAGE_DIR:-$build_dir/packages}")
    folder="$out/Tavrin-$version-linux"
    rm -rf "$folder"
    mkdir -p "$folder"
    strip --strip-unneeded -o "$folder/Tavrin" "$build_dir/portable/Tavrin"
    cp -r assets "$folder/assets"
    tar -C "$out" -czf "$folder.tar.gz" "Tavrin-$version-linux"
    echo "package.sh: $folder (and $folder.tar.gz)"
    if [[ -n "$releases_dir" ]]; then
        "$build_dir/server/tavrin-server" sign-release --key "$key" --releases-dir "$releases_dir" \
            --platform linux --version "$version" "$folder/Tavrin"
    fi
    exit 0
fi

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
