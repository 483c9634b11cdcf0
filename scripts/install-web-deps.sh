#!/usr/bin/env bash
# Installs what the web build and its browser tests need: Debian's emscripten, Debian's Chromium,
# fonttools (the UI font's subset), dpkg-dev for `apt-get source`, and the Debian source packages
# of Dear ImGui, PCRE2, meshoptimizer, OpenCV and zlib (OpenCV's source has no third-party code
# in it), which the web build compiles to WebAssembly (emscripten's own ports download from the
# internet and are never used). Sources are unpacked into the folder given as $1 (default build-web/third_party).
# Idempotent: it installs only what is missing and unpacks a source only once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
third_party=${1:-"$root/build-web/third_party"}

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)

FLOWLENS_EXTRA_PACKAGES="emscripten chromium dpkg-dev xz-utils fonttools ${FLOWLENS_EXTRA_PACKAGES:-}" \
  "$root/scripts/install-deps.sh"

# A deb-src entry for the suite the machine already uses, so that `apt-get source` finds the
# sources of the packages installed from it.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
src_list=/etc/apt/sources.list.d/flowlens-deb-src.sources
if ! apt-get source --print-uris -qq imgui >/dev/null 2>&1; then
  # The mirror of the machine's own Debian entry: sources come from where its binaries come from.
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  if [[ -z "$mirror" ]]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ {
        for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list 2>/dev/null || true)
  fi
  if [[ -z "$mirror" ]]; then
    echo "install-web-deps: no Debian mirror found in the machine's apt sources" >&2
    exit 1
  fi
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" "$suite" | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  "${apt_get[@]}" update -qq
fi

mkdir -p "$third_party"
fetch_source() { # package, the folder it unpacks into is found by its name
  local package=$1
  if compgen -G "$third_party/$package-*/" >/dev/null; then
    return
  fi
  (cd "$third_party" && apt-get source -qq "$package" >/dev/null)
}
fetch_source imgui
fetch_source pcre2
fetch_source meshoptimizer
fetch_source opencv
fetch_source zlib

# Node modules for the browser tests: puppeteer-core only drives the installed Chromium and never
# downloads a browser of its own.
if [[ ! -d "$root/scripts/web/node_modules/puppeteer-core" || ! -d "$root/scripts/web/node_modules/pngjs" ]]; then
  (cd "$root/scripts/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
