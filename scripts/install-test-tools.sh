#!/usr/bin/env bash
# Installs the npm packages the tests use (the Khronos glTF validator) into .tools/ of the
# repository. Idempotent; tests that need a tool skip with a message when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools="$root/.tools"
if [[ -d "$tools/node_modules/gltf-validator" ]]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-test-tools: npm is not installed; tests that validate bundles will be skipped" >&2
  exit 0
fi
mkdir -p "$tools"
npm install --silent --no-audit --no-fund --prefix "$tools" gltf-validator@2.0.0-dev.3.10 >/dev/null 2>&1 ||
  echo "install-test-tools: could not install gltf-validator; bundle validation tests will be skipped" >&2
