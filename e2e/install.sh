#!/usr/bin/env bash
# Installs the Debian packages the end-to-end runs need (e2e/run.sh): the web servers Apache 2
# and nginx (with its brotli module, for the web build's precompressed files), Python 3 for the fault-injecting server, and curl, with the project's installer
# (idempotent; the packages' stock services are not started).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
FLOWLENS_EXTRA_PACKAGES="apache2 nginx libnginx-mod-http-brotli-static python3 curl" "$root/scripts/install-deps.sh"
