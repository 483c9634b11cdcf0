#!/usr/bin/env bash
# How fast the page starts on a slow phone (scripts/web/start-bench.mjs: 4 x CPU slowdown,
# 1.6 Mbit/s with 150 ms round trips, in Debian's Chromium headless), served two ways:
#   - by `flowlens demo --web` (the rules of docs/serve.md: precompressed siblings, hashed names
#     kept, the rest revalidated);
#   - by nginx with the page's block of docs/publishing.md ("Compression and caching for the
#     page", read from the guide as e2e/run.sh reads it), the datasets beside the page in the
#     guide's block for them (compressed on the way); and, as the baseline of that compression,
#     the sample shown once more from nginx sending the datasets as they are.
# Each: the first frame cold (a fresh profile), warm (from the service worker) and offline (no
# network; none of its answers may come from the network), and the sample "lid_driven_cavity"
# (0.75 MB) shown, cold. Targets: cold first frame <= 5 s, warm <= 1 s, the dataset <= 8 s.
#   scripts/bench-web-start.sh [native flowlens] [native demo output]
# FLOWLENS_START_RUNS sets the runs of each (default 3; the medians are printed);
# FLOWLENS_START_WATERFALL=1 prints the requests of the first dataset run (when each was sent,
# answered and finished, and its bytes on the wire). scripts/bench-web.sh runs it last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flowlens=${1:-"$root/build/cli/flowlens"}
native=${2:-"$root/build/demo-output"}
build=${FLOWLENS_WEB_BUILD:-"$root/build-web"}
runs=${FLOWLENS_START_RUNS:-3}
out="$build/start-output"
rm -rf "$out"
mkdir -p "$out"

[[ -s "$build/site-files.txt" ]] || "$root/scripts/build-web.sh" "$build" >/dev/null
if [[ ! -d "$native/datasets/3d-tests" ]]; then
  "$flowlens" demo --output "$native" >/dev/null
fi
echo "== start on a slow phone; load average $(cut -d' ' -f1-3 /proc/loadavg)"

nginx_run="$out/nginx"
stop_all() {
  exec {hold}>&- 2>/dev/null || true
  wait "${server_pid:-}" 2>/dev/null || true
  if [[ -s "$nginx_run/nginx.pid" ]]; then
    kill -QUIT "$(cat "$nginx_run/nginx.pid")" 2>/dev/null || true
  fi
}
trap stop_all EXIT

echo "-- flowlens demo --web"
exec {hold}> >(exec "$flowlens" demo --output "$native" --web "$build" >"$out/demo.log" 2>&1)
server_pid=$!
for _ in $(seq 1 600); do
  grep -q "the web build at" "$out/demo.log" 2>/dev/null && break
  sleep 0.1
done
page=$(sed -n 's/^demo: the web build at \(.*\)$/\1/p' "$out/demo.log")
# The demo's list: "Select dataset", "flow past cylinder", "lid driven cavity".
(cd "$root/scripts/web" && node start-bench.mjs --page "${page%%\?*}" --datasets "${page#*datasets=}" \
  --dataset 2 --runs "$runs" --out "$out/demo" ${FLOWLENS_START_WATERFALL:+--waterfall})
exec {hold}>&-
wait "$server_pid" 2>/dev/null || true

echo "-- nginx, with the guide's block for the page"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [[ ! -x "$nginx" ]]; then
  echo "  no nginx here (e2e/install.sh installs it): skipped"
  exit 0
fi
www="$out/www"
mkdir -p "$www/flowlens" "$www/3d-tests" "$nginx_run"
(cd "$build" && xargs -a site-files.txt cp -t "$www/flowlens/")
cp "$native"/datasets/3d-tests/* "$www/3d-tests/"
chmod -R a+rX "$out"
guide_block() { # name output
  awk -v marker="<!-- e2e: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }
  ' "$root/docs/publishing.md" | sed -e "s|/var/www/html|$www|g" >"$2"
}
# The guide's blocks for the page and for the datasets (compressed on the way).
guide_block nginx-page "$out/page.conf"
guide_block nginx "$out/datasets.conf"
modules=""
if [[ -e /usr/lib/nginx/modules/ngx_http_brotli_static_module.so ]]; then
  modules="load_module /usr/lib/nginx/modules/ngx_http_brotli_static_module.so;"
else
  sed -i '/brotli_static/d' "$out/page.conf"
fi
user=""
if [[ $(id -u) -eq 0 ]] && getent passwd www-data >/dev/null; then
  user="user www-data $(getent group www-data >/dev/null && echo www-data || id -gn);"
fi
start_nginx() {
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$nginx_run/nginx.conf" <<EOF
$user
$modules
worker_processes 1;
pid $nginx_run/nginx.pid;
error_log $nginx_run/error.log warn;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $nginx_run/client_body;
  proxy_temp_path $nginx_run/proxy;
  fastcgi_temp_path $nginx_run/fastcgi;
  uwsgi_temp_path $nginx_run/uwsgi;
  scgi_temp_path $nginx_run/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $www;
    include $out/datasets.conf;
    include $out/page.conf;
  }
}
EOF
"$nginx" -c "$nginx_run/nginx.conf" -p "$nginx_run" -e "$nginx_run/error.log"
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/flowlens/index.html" >/dev/null && break
  sleep 0.1
done
}
start_nginx
# The datasets relative to the page, as a hosted page is given them.
(cd "$root/scripts/web" && node start-bench.mjs --page "http://127.0.0.1:$port/flowlens/index.html" \
  --datasets "../3d-tests/" --dataset 2 --runs "$runs" --out "$out/nginx" ${FLOWLENS_START_WATERFALL:+--waterfall})
kill -QUIT "$(cat "$nginx_run/nginx.pid")"
while [[ -s "$nginx_run/nginx.pid" ]] && kill -0 "$(cat "$nginx_run/nginx.pid")" 2>/dev/null; do sleep 0.1; done

echo "-- nginx, the datasets sent as they are (the baseline of their compression)"
echo 'location /3d-tests/ { autoindex on; }' >"$out/datasets.conf"
start_nginx
(cd "$root/scripts/web" && node start-bench.mjs --page "http://127.0.0.1:$port/flowlens/index.html" \
  --datasets "../3d-tests/" --dataset 2 --runs "$runs" --out "$out/nginx-plain" --dataset-only)
echo "  (load average afterwards $(cut -d' ' -f1-3 /proc/loadavg))"
