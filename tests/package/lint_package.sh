#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from a configured build folder (quillfort, libquillfort1,
# libquillfort-dev) and checks them with lintian: no error may be reported, and the files
# Debian asks for must be in each.
# Usage: lint_package.sh BUILD_FOLDER. Exit status 77 when lintian is not installed.
set -euo pipefail
build=$(realpath "$1")
command -v lintian >/dev/null || { echo "SKIPPED: lintian is not installed (scripts/install-deps installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
status=0

# Package, then the files it must hold.
packages=(
  "quillfort ./usr/bin/quillfort ./usr/share/man/man1/quillfort.1.gz
    ./usr/share/bash-completion/completions/quillfort ./usr/share/zsh/vendor-completions/_quillfort
    ./usr/share/fish/vendor_completions.d/quillfort.fish"
  "libquillfort1 ./usr/$libdir/libquillfort.so.1 ./usr/$libdir/libquillfort.so.$version"
  "libquillfort-dev ./usr/include/quillfort.h ./usr/$libdir/libquillfort.a ./usr/$libdir/libquillfort.so
    ./usr/$libdir/pkgconfig/quillfort.pc ./usr/$libdir/cmake/Quillfort/QuillfortConfig.cmake
    ./usr/$libdir/cmake/Quillfort/QuillfortConfigVersion.cmake ./usr/share/man/man3/quillfort.3.gz"
)
debs=()
for entry in "${packages[@]}"; do
  read -r -a files <<<"$(tr '\n' ' ' <<<"$entry")"
  name=${files[0]}
  package=$(find "$work" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
  [ -n "$package" ] || { echo "no package $name was made"; cat "$work/cpack.log"; exit 1; }
  debs+=("$package")
  listing=$(dpkg-deb -c "$package")
  for file in "${files[@]:1}" "./usr/share/doc/$name/copyright" "./usr/share/doc/$name/changelog.Debian.gz"; do
    grep -qE " $file( -> .*)?\$" <<<"$listing" || { echo "missing from $name: $file"; status=1; }
  done
  # The changelog's newest entry is this version.
  full=$(dpkg-deb -f "$package" Version)
  changelog=$(dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/share/doc/$name/changelog.Debian.gz" | gzip -dc)
  [[ $changelog == "quillfort ($full) "* ]] || { echo "$name: changelog.Debian does not begin with $full"; status=1; }
done

# The shared library's package: its symbols file names exactly what the library exports,
# and the ldconfig trigger stands in for maintainer scripts. Each package's own
# dependencies: fuse3 for the program, this very build of the library for the development
# package.
library=${debs[1]}
control="$work/control"
dpkg-deb --control "$library" "$control"
dpkg-deb -x "$library" "$work/root"
exported=$(nm -D --defined-only "$work/root/usr/$libdir/libquillfort.so.$version" | awk '{print $3}' | sed 's/@.*//' | sort)
listed=$(awk '/^ / {print $1}' "$control/symbols" | sed 's/@.*//' | sort)
[ "$exported" = "$listed" ] || { echo "the symbols file does not match the exports:"; diff <(echo "$listed") <(echo "$exported") || true; status=1; }
grep -qx 'activate-noawait ldconfig' "$control/triggers" || { echo "libquillfort1 activates no ldconfig trigger"; status=1; }
for script in postinst postrm; do
  [ ! -e "$control/$script" ] || { echo "libquillfort1 has a $script script"; status=1; }
done
# quillfort mount runs fusermount3, which the library's own dependency does not bring.
dpkg-deb -f "${debs[0]}" Depends | grep -qw fuse3 || { echo "quillfort does not depend on fuse3"; status=1; }
depends=$(dpkg-deb -f "${debs[2]}" Depends)
[[ $depends == *"libquillfort1 (= $(dpkg-deb -f "$library" Version))"* ]] ||
  { echo "libquillfort-dev depends on: $depends"; status=1; }

report=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
echo "$report"
grep -q '^E: ' <<<"$report" && status=1
echo "lintian on ${debs[*]##*/}: $(grep -c '^E: ' <<<"$report" || true) errors," \
  "$(grep -c '^W: ' <<<"$report" || true) warnings"
exit "$status"
