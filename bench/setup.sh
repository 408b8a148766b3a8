# SPDX-License-Identifier: Apache-2.0
# Sourced by the benchmark scripts, from the source folder: the tools a script needs,
# and the quillfort binary it measures.

# Exits with a hint when one of the tools named is missing.
requireTools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
  done
}

# Prints the absolute path of the binary BINARY; build/quillfort is built in Release
# when it is missing.
benchBinary() {
  if [ ! -x "$1" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j2 --target quillfort >/dev/null
  fi
  realpath "$1"
}
