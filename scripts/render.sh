#!/usr/bin/env bash
# Draws the interface's widgets offscreen into PNG files:
#
#   bash scripts/render.sh OUT_DIR
#
# Builds tavrin-render in build/ and runs it with the offscreen platform. The cover pictures
# use a cover of the demo library in build/demo-library when it is there (scripts/run.sh makes
# it); otherwise tavrin-render draws a cover of its own.
set -euo pipefail

if [[ $# -ne 1 || -z $1 ]]; then
    echo "usage: $0 OUT_DIR" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
bash scripts/install.sh
[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja
cmake --build build --target tavrin-render -j"$(nproc)"

args=("$1")
cover="build/demo-library/Северный Ветер/Первый снег/cover.png"
if [[ -f $cover ]]; then
    args+=(--cover "$cover")
fi
QT_QPA_PLATFORM=offscreen build/tools/tavrin-render "${args[@]}"
