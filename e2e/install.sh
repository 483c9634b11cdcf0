#!/usr/bin/env bash
# Installs the Debian packages the end-to-end runs need (e2e/run.sh): the web servers Apache 2
# and nginx, Python 3 for the fault-injecting server, and curl. Idempotent: apt-get runs only
# when something is missing. Runs as root, or through sudo when it is there.
#
# The packages' own services are not started: the runs start their servers from the configs in
# e2e/ on 127.0.0.1, and a package install on Debian may start the stock ones (on port 80), so
# the install asks policy-rc.d to leave services alone while it runs.
set -euo pipefail

packages=(apache2 nginx python3 curl)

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
    echo "e2e/install: these packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
  fi
fi

# Keep the packages from starting their stock services during the install (exit 101: "action
# forbidden by policy"), unless the machine already has its own policy.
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

echo "e2e/install: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
