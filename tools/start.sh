#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it on the bundled sample configuration.
# Until the program itself is built, this builds and runs the quick smoke tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
ctest --preset release -L smoke
