#!/usr/bin/env bash
# Installs the npm packages the tests use into .tools/ of the repository: the Khronos glTF
# validator, and gltfpack (meshoptimizer's glTF packer, a WebAssembly build run by node) whose
# compressed files the reader is tested on. Idempotent; tests that need a tool skip with a
# message when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools="$root/.tools"
if ! command -v npm >/dev/null 2>&1; then
  echo "install-test-tools: npm is not installed; tests that validate bundles or read gltfpack's files will be skipped" >&2
  exit 0
fi
install() {
  local name=$1 version=$2 purpose=$3
  if [[ -d "$tools/node_modules/$name" ]]; then
    return 0
  fi
  mkdir -p "$tools"
  npm install --silent --no-audit --no-fund --prefix "$tools" "$name@$version" >/dev/null 2>&1 ||
    echo "install-test-tools: could not install $name; $purpose will be skipped" >&2
}
install gltf-validator 2.0.0-dev.3.10 "bundle validation tests"
install gltfpack 1.3.0 "the tests that read gltfpack's files"
