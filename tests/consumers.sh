#!/bin/sh
# Installs the build in $1 into a scratch prefix and builds the consumers the package names
# against it alone: a C project linking the static target, a C++ project that sets no
# standard, and a C program linked statically to the library through pkg-config --static.
# Each must print 18. Usage: consumers.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for project in c_static cpp_no_standard; do
  cmake -S "$source/tests/consumers/$project" -B "$scratch/$project" \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$scratch/$project" >/dev/null
  out=$(LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/$project/app")
  [ "$out" = 18 ] || { echo "$project printed '$out'"; exit 1; }
  echo "$project: 18"
done
if command -v pkg-config >/dev/null && command -v cc >/dev/null; then
  # Only the static library, as a prefix without the shared one has it.
  rm -f "$scratch/prefix/lib/libgapcover.so"*
  # shellcheck disable=SC2046
  cc -o "$scratch/pc_static" "$source/tests/consumers/c_static/main.c" \
    $(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --static --cflags --libs gapcover)
  out=$("$scratch/pc_static")
  [ "$out" = 18 ] || { echo "pkg-config --static printed '$out'"; exit 1; }
  echo "pkg-config --static: 18"
else
  echo "pkg-config --static: skipped, no pkg-config or cc"
fi
