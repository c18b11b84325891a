#!/usr/bin/env bash
# Renders one colour bulletin of the demo board to doc/ztime.png, as a
# terminal shows it, for the README. Run by hand after a layout change;
# needs ansilove (apt-get install ansilove).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DRANKER_TESTS=OFF >/dev/null
cmake --build build --target demo >/dev/null
ansilove -o doc/ztime.png build/demo/ZTIME.ANS
echo "wrote doc/ztime.png"
