#!/usr/bin/env bash
# Installs what is missing, builds, installs into ./local-install and starts
# the web console there on port 8080 (or --port N).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
prefix="$PWD/local-install"
cmake --install build --prefix "$prefix" >/dev/null
export WMON_DB="${WMON_DB:-$prefix/results.db}"
echo "Starting the console from $prefix (port 8080 unless --port or DEMO_PORT says otherwise)"
exec "$prefix/app" "$@"
