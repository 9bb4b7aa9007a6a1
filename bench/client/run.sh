#!/usr/bin/env bash
# Runs the client-services benchmarks (event stream, offline-queue replay) against fresh
# zephrahold-server processes on loopback. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${BUILD_DIR:-build}/bin"
count="${COUNT:-1000}"
status=0
for mode in ${ONLY:-events replay}; do
  "$bin/client_bench" "$mode" "$count" || status=1
done
exit "$status"
