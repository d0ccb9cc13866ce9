#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a C program against the installed copy with
# pkg-config and with find_package, and checks that the streams of both decode to every picture.
# Usage: check_install.sh BUILD_DIR DECODER PKG_CONFIG C_COMPILER
set -euo pipefail
build=$1
decoder=$2
pkg_config=$3
cc=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pictures=5
frame_bytes=$((64 * 64 * 3 / 2))

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/ovra include/ovra.h; do
    [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# The installed program starts (with a shared library it finds it from its own place).
"$work/prefix/bin/ovra" --help >/dev/null 2>&1 || { echo "installed ovra does not run" >&2; exit 1; }
pc=$(find "$work/prefix" -name ovra.pc)
config=$(find "$work/prefix" -name ovraConfig.cmake)
lib=$(find "$work/prefix" -name 'libovra.*' | head -n 1)
[ -n "$pc" ] && [ -n "$config" ] && [ -n "$lib" ] || { echo "library or package files not installed" >&2; exit 1; }
libdir=$(dirname "$lib")

check_stream() {
    local name=$1
    "$work/$name" "$work/$name.hevc" "$pictures" >/dev/null
    "$decoder" -q -o "$work/$name.yuv" "$work/$name.hevc" >/dev/null
    local decoded=$(( $(stat -c %s "$work/$name.yuv") / frame_bytes ))
    if [ "$decoded" -ne "$pictures" ]; then
        echo "$name: decoded $decoded pictures, expected $pictures" >&2
        exit 1
    fi
    echo "$name: $decoded pictures decoded"
}

# pkg-config: --static brings the C++ runtime and threads a static library needs.
export PKG_CONFIG_PATH=$(dirname "$pc")
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/with_pkgconfig" "$here/encode_pictures.c" $("$pkg_config" --cflags --libs --static ovra) \
    -Wl,-rpath,"$libdir"
check_stream with_pkgconfig

cmake -S "$here" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer" >/dev/null
cp "$work/consumer/encode_pictures" "$work/with_find_package"
check_stream with_find_package
