#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The examples of examples/ built against the development package as a user gets it:
# the .debs cpack makes, unpacked with dpkg -x into a folder of their own (nothing is
# installed on the system); each example built once with CMake's find_package and once
# with pkg-config, and encrypt once more against the static library; each run, and its
# bytes compared with what the quillfort program writes; the README's example too.
# Usage: examples_test.sh BUILD_FOLDER QUILLFORT. Exit status 77 when a tool is missing.
set -euo pipefail
build=$(realpath "$1")
quillfort=$(realpath "$2")
source=$(cd "$(dirname "$0")/../.." && pwd)
for tool in cpack dpkg-deb pkg-config make cc c++ ldd; do
  command -v "$tool" >/dev/null ||
    { echo "SKIPPED: $tool is not installed (scripts/install-deps installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAILED: $*"
  status=1
}
# Runs a build step quietly, showing its output when it fails.
quietly() {
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; echo "FAILED: $*"; exit 1; }
}

quietly cpack --config "$build/CPackConfig.cmake" -B "$work/debs"
root=$work/root
for name in libquillfort1 libquillfort-dev; do
  deb=$(find "$work/debs" -maxdepth 1 -name "${name}_*.deb")
  [ -n "$deb" ] || { echo "no package $name was made"; exit 1; }
  dpkg -x "$deb" "$root"
done
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
export LD_LIBRARY_PATH="$root/usr/$libdir"
# Only the unpacked quillfort.pc is seen; it finds its prefix from where it lies.
export PKG_CONFIG_LIBDIR="$root/usr/$libdir/pkgconfig"
export QUILLFORT_PASSWORD='examples: a password'

# What the program writes: a file across three keystream restarts, encrypted and decrypted.
head -c 25810 /dev/urandom >"$work/plain"
"$quillfort" e -q --password-env QUILLFORT_PASSWORD -i "$work/plain" -o "$work/plain.quillforted"
"$quillfort" d -q --password-env QUILLFORT_PASSWORD -i "$work/plain.quillforted" -o - >"$work/decrypted"
cmp -s "$work/plain" "$work/decrypted" || fail "quillfort d does not give the plain file back"

# A consumer of the archive alone: encrypt.cpp linked with Quillfort::quillfort_static.
mkdir "$work/static-src"
cat >"$work/static-src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(quillfort_static_encrypt LANGUAGES CXX)
find_package(Quillfort 1 REQUIRED)
add_executable(encrypt "$source/examples/encrypt/encrypt.cpp")
target_compile_features(encrypt PRIVATE cxx_std_17)
target_link_libraries(encrypt PRIVATE Quillfort::quillfort_static)
CMAKE

binaries=()
for example in range encrypt static-encrypt; do
  program=${example#static-}
  folder=$source/examples/$example
  [ "$example" != static-encrypt ] || folder=$work/static-src
  quietly cmake -S "$folder" -B "$work/cmake-$example" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$root/usr"
  quietly cmake --build "$work/cmake-$example"
  found=$(sed -n 's/^Quillfort_DIR:PATH=//p' "$work/cmake-$example/CMakeCache.txt")
  [[ $found == "$root/"* ]] || fail "$example: find_package found Quillfort in $found, not the unpacked package"
  binaries+=("$work/cmake-$example/$program")
  [ "$example" != static-encrypt ] || continue
  mkdir "$work/pc-$example"
  quietly make -C "$work/pc-$example" -f "$folder/Makefile"
  binaries+=("$work/pc-$example/$program")
done

for binary in "${binaries[@]}"; do
  name=${binary#"$work/"}
  libraries=$(ldd "$binary")
  if [[ $name == cmake-static-* ]]; then
    if grep -q libquillfort <<<"$libraries"; then fail "$name: links the shared library"; fi
  else
    grep -q "libquillfort.so.1 => $root/" <<<"$libraries" || fail "$name: libquillfort.so.1 is not the unpacked one"
  fi

  case $binary in
    */range)
      # Offset and length: the whole, none, across a restart, whole blocks, past the end,
      # beyond the end.
      for cut in "0 25810" "0 0" "1 1" "8000 500" "8192 16384" "25000 5000" "30000 10"; do
        read -r offset length <<<"$cut"
        "$binary" "$work/plain.quillforted" "$offset" "$length" >"$work/range" || fail "$name $cut: exit status $?"
        tail -c +"$((offset + 1))" "$work/decrypted" >"$work/tail"
        head -c "$length" "$work/tail" >"$work/expected"
        cmp -s "$work/range" "$work/expected" || fail "$name $cut: not the bytes quillfort d writes"
      done
      ;;
    */encrypt)
      out=$work/$(basename "$(dirname "$binary")").quillforted
      "$binary" "$work/plain" "$out" >/dev/null || fail "$name: exit status $?"
      cmp -s "$out" "$work/plain.quillforted" || fail "$name: not the bytes quillfort e writes"
      ;;
  esac
done
# The README's example, as a reader would paste it: built with pkg-config, and run where
# notes.txt is.
mkdir "$work/readme"
awk '/^## The library/ {library = 1} library && /^```c$/ {code = 1; next} code && /^```$/ {exit} code' \
  "$source/README.md" >"$work/readme/notes.c"
quietly cc -o "$work/readme/notes" "$work/readme/notes.c" $(pkg-config --cflags --libs quillfort)
cp "$work/plain" "$work/readme/notes.txt"
(cd "$work/readme" && ./notes) || fail "the README's example: exit status $?"
"$quillfort" e -q -p 'my secret' -i "$work/readme/notes.txt" -o "$work/readme/expected"
cmp -s "$work/readme/notes.txt.quillforted" "$work/readme/expected" || fail "the README's example: not the bytes quillfort e writes"

[ "$status" -ne 0 ] || echo "examples built with find_package and pkg-config from the unpacked packages: ${#binaries[@]} programs and the README's example agree with quillfort"
exit "$status"
