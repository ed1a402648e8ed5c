#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the layout and that each public
# header compiles alone (as C and as C++, named with and without its folder), then builds
# a plain C client against it in each WAY and runs it with the remaining arguments:
#   pc            pkg-config vx7media (the shared library)
#   pc-static     pkg-config vx7media-static (the archive)
#   cmake         find_package(vx7media), target vx7media::vx7media
#   cmake-static  find_package(vx7media), target vx7media::vx7media_static
# With a cross compiler the client is run through the program named by VX7_EMULATOR and
# configured with VX7_TOOLCHAIN_FILE.
# usage: install_check.sh BUILD CLIENT.c CC CXX WAY[,WAY...] [CLIENT-ARG...]
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4 ways=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name vx7media.pc -path '*/pkgconfig/*' | head -1)")
libdir=${libdir#./}; libdir=${libdir%/pkgconfig}
headers=(asfdemuxer.h mediacallbacks.h mediametadata.h mediametadata_records.h mediaprobe.h movie.h movie_codec.h movie_samples.h)
for f in "${headers[@]/#/include/vx7media/}" \
         $libdir/libvx7media.a $libdir/libvx7media.so $libdir/libvx7media.so.1 \
         $libdir/pkgconfig/vx7media.pc $libdir/pkgconfig/vx7media-static.pc \
         $libdir/cmake/vx7media/vx7mediaConfig.cmake $libdir/cmake/vx7media/vx7mediaConfigVersion.cmake \
         bin/asfinfo bin/movieinfo bin/mediaprobe; do
  [ -e "$prefix/$f" ] || { echo "missing $f" >&2; exit 1; }
done
# Only the public headers, and only in their folder.
found=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$found" = "./vx7media/asfdemuxer.h ./vx7media/mediacallbacks.h ./vx7media/mediametadata.h ./vx7media/mediametadata_records.h ./vx7media/mediaprobe.h ./vx7media/movie.h ./vx7media/movie_codec.h ./vx7media/movie_samples.h " ] ||
  { echo "unexpected installed headers: $found" >&2; exit 1; }
for h in "${headers[@]}"; do
  for name in "$h" "vx7media/$h"; do
    echo "#include <$name>" | "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only \
      -I"$prefix/include/vx7media" -I"$prefix/include" -x c -
    echo "#include <$name>" | "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
      -I"$prefix/include/vx7media" -I"$prefix/include" -x c++ -
  done
done

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
run_client() {  # EXE SHARED(0/1) ARG...
  local exe=$1 shared=$2; shift 2
  if readelf -d "$exe" | grep -q 'NEEDED.*libvx7media\.so\.1'; then
    [ "$shared" = 1 ] || { echo "$exe: linked the shared library" >&2; return 1; }
  else
    [ "$shared" = 0 ] || { echo "$exe: did not link the shared library" >&2; return 1; }
  fi
  LD_LIBRARY_PATH=$prefix/$libdir ${VX7_EMULATOR:+"$VX7_EMULATOR"} "$exe" "$@"
}
for way in ${ways//,/ }; do
  echo "== $way"
  case $way in
    pc|pc-static)
      module=vx7media; shared=1
      [ "$way" = pc-static ] && module=vx7media-static shared=0
      # shellcheck disable=SC2046
      "$cc" -std=c11 -Wall -Werror -o "$prefix/client-$way" "$src" $(pkg-config --cflags --libs $module)
      run_client "$prefix/client-$way" $shared "$@" ;;
    cmake|cmake-static)
      target=vx7media; shared=1
      [ "$way" = cmake-static ] && target=vx7media_static shared=0
      cmake -S "$here/client" -B "$prefix/client-$way.build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_C_COMPILER="$cc" ${VX7_TOOLCHAIN_FILE:+-DCMAKE_TOOLCHAIN_FILE="$VX7_TOOLCHAIN_FILE"} \
            -DCLIENT_SOURCE="$src" -DVX7MEDIA_TARGET=$target >/dev/null
      cmake --build "$prefix/client-$way.build" >/dev/null
      run_client "$prefix/client-$way.build/client" $shared "$@" ;;
    *) echo "unknown way $way" >&2; exit 2 ;;
  esac
done
