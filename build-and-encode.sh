#!/usr/bin/env bash
# Builds the encoder and encodes the bundled clip to build/foreman_qcif.hevc.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=OFF
cmake --build build --target ovra
./build/ovra clips/foreman_qcif_176x144_30fps_30f.y4m -o build/foreman_qcif.hevc "$@"
