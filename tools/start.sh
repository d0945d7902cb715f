#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it on the bundled sample configuration
# (the program folder build/release/program, made from the text in sample/). What a person
# stored there is kept by later builds; docs/sample.md tells how to start again from the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target personnel
exec build/release/program/personnel "$@"
