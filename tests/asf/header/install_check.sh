#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the layout, and builds a plain C
# client against it with pkg-config's flags only (with the build's C compiler, and run
# through the program named by VX7_EMULATOR when that compiler is a cross compiler);
# further arguments go to the client.
set -euo pipefail
build=$1 src=$2 cc=${3:-cc}
shift 3 || shift $#
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=lib
[ -d "$prefix/lib64" ] && [ ! -d "$prefix/lib" ] && libdir=lib64
for f in include/asfdemuxer.h include/mediacallbacks.h include/movie.h include/mediaprobe.h $libdir/libvx7media.a $libdir/pkgconfig/vx7media.pc bin/asfinfo bin/movieinfo bin/mediaprobe; do
  [ -f "$prefix/$f" ] || { echo "missing $f" >&2; exit 1; }
done
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -o "$prefix/client" "$src" $(pkg-config --cflags vx7media) $(pkg-config --static --libs vx7media)
${VX7_EMULATOR:+"$VX7_EMULATOR"} "$prefix/client" "$@"
