#!/usr/bin/env bash
# Installs the Debian packages flowlens needs to build, test and run, plus any named in
# FLOWLENS_EXTRA_PACKAGES. Idempotent: packages that are already there are left alone, and
# apt-get runs only when something is missing.
# Runs as root, or through sudo when it is there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libtinygltf-dev curl
  # real solver output for pack's tests: Debian's OpenFOAM solves its own cavity tutorial
  openfoam openfoam-examples
  # libraries
  libcurl4-openssl-dev ca-certificates libpcre2-dev nlohmann-json3-dev libglm-dev libcli11-dev
  libcpp-httplib-dev libssl-dev
  # pack: simulation output through VTK's readers, compressed bundles
  libvtk9-dev libmeshoptimizer-dev
  # marker tracking from camera pictures
  libopencv-dev
  # rendering: offscreen EGL on Mesa, the desktop window, Dear ImGui, PNG output, the UI font
  libegl-dev libgles-dev libgl-dev libgl1-mesa-dri libglfw3-dev libimgui-dev libstb-dev
  fonts-dejavu-core
  # desktop helpers; a virtual display for the window tests
  xdg-utils xvfb xauth
  # the end-to-end runs' fault-injecting server
  python3
)
# node and npm run the glTF validator in the tests; some machines have them from elsewhere.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [[ -n "${FLOWLENS_EXTRA_PACKAGES:-}" ]]; then
  read -r -a extra <<<"${FLOWLENS_EXTRA_PACKAGES}"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "install-deps: these packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
  fi
fi
# Keep packages from starting their stock services during the install (exit 101: "action
# forbidden by policy"), unless the machine already has its own policy: the project's runs start
# the servers they need themselves, on 127.0.0.1, from its own configs.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e "$policy" ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=1
fi
remove_policy() {
  if [[ $own_policy -eq 1 ]]; then
    "${sudo_cmd[@]}" rm -f "$policy"
  fi
}
trap remove_policy EXIT

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
