#!/usr/bin/env bash
# Sets up the machine, builds the sanitizer build and runs every test; says at the end how
# long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phases+=("$name $((SECONDS - start)) s")
}
phases=()
trap 'echo "test.sh on $jobs cores: ${phases[*]}"' EXIT
phase configure cmake --preset asan
phase build cmake --build --preset asan -j "$jobs"
phase tests ctest --preset asan -j "$jobs"
