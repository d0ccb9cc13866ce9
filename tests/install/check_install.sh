#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds the installed example program against the
# installed copy with plain pkg-config and with find_package, and checks that the streams of both
# decode to every picture.
# Usage: check_install.sh BUILD_DIR DECODER PKG_CONFIG C_COMPILER [SOURCE_DIR]
# With SOURCE_DIR the script first makes a build of its own there, a shared library without tests
# (as a user who only installs would), checks that the library exports only the ovra_* interface
# and installs that build.
set -euo pipefail
build=$1
decoder=$2
pkg_config=$3
cc=$4
source_dir=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pictures=5
frame_bytes=$((64 * 64 * 3 / 2))

if [ -n "$source_dir" ]; then
    build=$work/build
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
        -DOVRA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" >/dev/null
    # Nothing of the test suite is built.
    if find "$build" -name 'ovra_tests' -o -name 'ovra_conformance' | grep -q .; then
        echo "a build without tests built test programs" >&2
        exit 1
    fi
    so=$(find "$build" -name 'libovra.so.*' -type f | head -n 1)
    [ -n "$so" ] || { echo "no shared library built" >&2; exit 1; }
    exported=$(nm -D --defined-only "$so" | awk '{ print $3 }' | sort)
    stray=$(echo "$exported" | grep -v '^ovra_' || true)
    if [ -n "$stray" ]; then
        echo "the shared library exports more than the ovra_* interface:" >&2
        echo "$stray" | head -n 20 >&2
        exit 1
    fi
    # Every function and table of the header is there.
    for name in $(grep -o '\bovra_[a-z_0-9]*\s*(' "$source_dir/source/ovra.h" | tr -d ' (' | sort -u) \
                ovra_max_bit_depth ovra_motion_est_names; do
        [ "$name" = ovra_frame_rate ] && continue  # inline in the header
        echo "$exported" | grep -qx "$name" || { echo "the shared library does not export $name" >&2; exit 1; }
    done
    echo "shared library exports $(echo "$exported" | wc -l) symbols, all ovra_*"
fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/ovra include/ovra.h share/man/man1/ovra.1 share/doc/ovra/example/encode_pictures.c; do
    [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# The installed program starts (with a shared library it finds it from its own place).
"$work/prefix/bin/ovra" --version >/dev/null || { echo "installed ovra does not run" >&2; exit 1; }
pc=$(find "$work/prefix" -name ovra.pc)
config=$(find "$work/prefix" -name ovraConfig.cmake)
lib=$(find "$work/prefix" -name 'libovra.*' | head -n 1)
[ -n "$pc" ] && [ -n "$config" ] && [ -n "$lib" ] || { echo "library or package files not installed" >&2; exit 1; }
libdir=$(dirname "$lib")
example=$work/prefix/share/doc/ovra/example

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

# pkg-config the plain way: a static library declares the C++ runtime and threads in its Libs.
export PKG_CONFIG_PATH=$(dirname "$pc")
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/with_pkgconfig" "$example/encode_pictures.c" $("$pkg_config" --cflags --libs ovra) \
    -Wl,-rpath,"$libdir"
check_stream with_pkgconfig

cmake -S "$example" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer" >/dev/null
cp "$work/consumer/encode_pictures" "$work/with_find_package"
check_stream with_find_package
