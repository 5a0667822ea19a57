#!/usr/bin/env bash
# Starts the real program under a virtual X server in an empty folder and checks what a user would see.
set -euo pipefail
exec "$(dirname "$0")/e2e-run.sh" "$@"
