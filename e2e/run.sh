#!/usr/bin/env bash
# End-to-end runs of the flowlens app, headless, against real web servers on 127.0.0.1:
#   - the demo tour against Apache 2 (mod_autoindex) and against nginx (autoindex on), with the
#     local store checked afterwards;
#   - a large series read by ranges from Apache, nginx and flowlens serve, and from servers that
#     ignore ranges, cut a range short or change the file mid-series;
#   - fault scenarios against e2e/fault_server.py (a server cut off mid-download, 404 bundles,
#     500 descriptions, a stalling server, a truncated bundle, hostile names in the index, a
#     start without network, the network lost after the listing), each a script plus checks of
#     the store afterwards;
#   - the limits of what a server or a file can push (endless bodies, a dripping listing, a
#     silent size query, absurd sizes, hostile descriptions, special names, a pathological
#     listing line, two instances on one data folder, a linked downloads-in-progress), each also
#     checking the longest frame, the peak memory and the files beside the data folder.
#
#   e2e/run.sh [FLOWLENS_BINARY]        (default: build/cli/flowlens)
#
# Each scenario prints "PASS name" or "FAIL name: what failed"; the last line is
# "N passed, M failed" and the exit code is non-zero when any failed. Set FLOWLENS_E2E_KEEP=1 to
# keep the work folder (the app's output and log, the servers' logs) for a look afterwards;
# FLOWLENS_E2E_ONLY="name ..." runs only those scenarios (the tours make the store the offline
# scenarios start from). Needs apache2, nginx, python3 and curl (e2e/install.sh installs them).
# Every server listens on 127.0.0.1 only and is stopped by its process id, also on failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
flowlens=${1:-"$root/build/cli/flowlens"}
if [[ ! -x "$flowlens" ]]; then
  echo "e2e: no flowlens program at $flowlens (build it with scripts/build.sh)" >&2
  exit 2
fi
flowlens=$(cd "$(dirname "$flowlens")" && pwd)/$(basename "$flowlens")

apache_bin=$(command -v apache2 || echo /usr/sbin/apache2)
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
# nginx's brotli module (Debian's libnginx-mod-http-brotli-static), for the web build's folder.
nginx_modules=""
if [[ -e /usr/lib/nginx/modules/ngx_http_brotli_static_module.so ]]; then
  nginx_modules="load_module /usr/lib/nginx/modules/ngx_http_brotli_static_module.so;"
fi
missing=()
for tool in "$apache_bin" "$nginx_bin" python3 curl; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "e2e: missing ${missing[*]} (e2e/install.sh installs apache2, nginx, python3 and curl)" >&2
  exit 2
fi

started=$(date +%s)
work=$(mktemp -d /tmp/flowlens-e2e.XXXXXX)
# Apache's and nginx's workers run as www-data when started as root: they must read the files.
chmod 755 "$work"

# ---- cleanup: every process this run started, by its id ----------------------------------------

pid_files=()   # daemons that write their own pid file (Apache, nginx)
child_pids=()  # processes started here (fault servers, apps in the background)

stop_pid() { # pid signal
  local pid=$1 signal=$2
  [[ -n "$pid" ]] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# A process that has ended and been waited for is dropped from the list, so that the cleanup can
# never signal a later process that got its id.
forget_pid() { # pid
  local keep=() pid
  for pid in "${child_pids[@]}"; do
    [[ "$pid" == "$1" ]] || keep+=("$pid")
  done
  child_pids=("${keep[@]}")
}

cleanup() {
  local entry pid
  for entry in "${pid_files[@]}"; do
    if [[ -s "${entry#*:}" ]]; then
      pid=$(cat "${entry#*:}" 2>/dev/null || true)
      stop_pid "$pid" "${entry%%:*}"
    fi
  done
  for pid in "${child_pids[@]}"; do
    stop_pid "$pid" TERM
    wait "$pid" 2>/dev/null || true
  done
  if [[ "${FLOWLENS_E2E_KEEP:-}" == 1 ]]; then
    echo "e2e: the work folder is kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- results -----------------------------------------------------------------------------------

passed=0
failed=0
failures=()     # of the running scenario
scenario_dir="" # of the running scenario

fail() {
  failures+=("$*")
}

run_scenario() { # name function
  local name=$1 fn=$2 t0 t1
  if [[ -n "${FLOWLENS_E2E_ONLY:-}" && " $FLOWLENS_E2E_ONLY " != *" $name "* ]]; then
    return 0
  fi
  failures=()
  scenario_dir="$work/$name"
  mkdir -p "$scenario_dir"
  chmod 755 "$scenario_dir"
  t0=$(date +%s)
  # A scenario reports what it finds through fail(); a non-zero return counts as a failure too.
  "$fn" || fail "the scenario stopped early (exit $?)"
  t1=$(date +%s)
  if [[ ${#failures[@]} -eq 0 ]]; then
    passed=$((passed + 1))
    echo "PASS $name ($((t1 - t0)) s)"
  else
    failed=$((failed + 1))
    local joined
    joined=$(printf '%s; ' "${failures[@]}")
    echo "FAIL $name: ${joined%; }"
    if [[ -f "$scenario_dir/app.out" ]]; then
      echo "  --- the end of the app's output ($scenario_dir/app.out):"
      tail -n 15 "$scenario_dir/app.out" | sed 's/^/  | /'
    fi
  fi
}

# ---- helpers -------------------------------------------------------------------------------------

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Fills a template: each KEY=VALUE replaces @KEY@ (values are our own temporary paths and
# numbers; "|", "&" and "\" are escaped for sed all the same).
render() { # template output KEY=VALUE...
  local template=$1 output=$2
  shift 2
  local expressions=() pair key value
  for pair in "$@"; do
    key=${pair%%=*}
    value=${pair#*=}
    value=$(printf '%s' "$value" | sed -e 's/[\\|&]/\\&/g')
    expressions+=(-e "s|@$key@|$value|g")
  done
  sed "${expressions[@]}" "$template" >"$output"
  if grep -q '@[A-Z_]*@' "$output"; then
    echo "e2e: $output has unfilled names: $(grep -o '@[A-Z_]*@' "$output" | sort -u | tr '\n' ' ')" >&2
    return 1
  fi
}

# The prompt's size: the bundle's bytes in MB, halves to the even neighbour (as the app rounds).
size_mb() { # bytes
  python3 -c 'import sys; print(round(int(sys.argv[1]) / 1048576.0))' "$1"
}

wait_for_url() { # url seconds
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    if curl -sf --max-time 2 -o /dev/null "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Runs the app headless on a script; its exit code in app_rc, its output in app.out, its log in
# app.log of the scenario folder.
run_app() { # script data_dir datasets_url [more flowlens run options...]
  local script=$1 data=$2 url=$3
  shift 3
  local pid
  app_rc=0
  # In the background, so that an interrupt ends the wait (and the trap stops the app) at once.
  "$flowlens" run --headless --phone --script "$script" --datasets "$url" --data-dir "$data" \
    --frames "$scenario_dir/frames" --log "$scenario_dir/app.log" "$@" \
    >"$scenario_dir/app.out" 2>&1 &
  pid=$!
  child_pids+=("$pid")
  wait "$pid" || app_rc=$?
  forget_pid "$pid"
  if [[ $app_rc -ne 0 ]]; then
    fail "the script failed (exit $app_rc): $(app_failure)"
  fi
}

# The runner's message for a failed line, else the app's last line of output.
app_failure() {
  local message
  message=$(grep -E '^line [0-9]+:' "$scenario_dir/app.out" | tail -n 1 || true)
  if [[ -z "$message" ]]; then
    message=$(grep -v '^[[:space:]]*$' "$scenario_dir/app.out" | tail -n 1 || true)
  fi
  echo "$message"
}

# ---- store checks --------------------------------------------------------------------------------

store_of() { echo "$1/assetbundles"; }

expect_stored() { # data name source_folder
  local bundle="$1/assetbundles/$2.glb"
  if [[ ! -f "$bundle" ]]; then
    fail "$2.glb is not in the store"
  elif ! cmp -s "$bundle" "$3/$2"; then
    fail "the stored $2.glb differs from the served bundle"
  fi
}

expect_description() { # data name source_folder
  local description="$1/assetbundles/$2.json"
  if [[ ! -f "$description" ]]; then
    fail "$2.json is not in the store"
  elif ! cmp -s "$description" "$3/$2.json"; then
    fail "the stored $2.json differs from the served description"
  fi
}

expect_not_stored() { # data name
  [[ ! -e "$1/assetbundles/$2.glb" ]] || fail "$2.glb is in the store"
}

expect_no_description() { # data name
  [[ ! -e "$1/assetbundles/$2.json" ]] || fail "$2.json is in the store"
}

expect_nothing_in_progress() { # data
  local left
  if [[ -d "$1/downloads-in-progress" ]]; then
    left=$(find "$1/downloads-in-progress" -mindepth 1 | head -n 3)
    [[ -z "$left" ]] || fail "downloads-in-progress is not empty: $(echo "$left" | tr '\n' ' ')"
  fi
}

expect_store_holds() { # data file... (exactly these, in any order)
  local data=$1
  shift
  local expected actual
  expected=$(printf '%s\n' "$@" | sort)
  actual=$(find "$data/assetbundles" -mindepth 1 -printf '%P\n' 2>/dev/null | sort)
  [[ "$expected" == "$actual" ]] ||
    fail "the store holds [$(echo "$actual" | tr '\n' ' ')], expected [$(echo "$expected" | tr '\n' ' ')]"
}

# ---- the servers -------------------------------------------------------------------------------

# A document root with the datasets in 3d-tests/, readable by the servers' workers.
make_docroot() { # folder
  mkdir -p "$1/3d-tests"
  cp "$samples"/* "$1/3d-tests/"
  chmod -R a+rX "$1"
}

server_user() {
  if [[ $(id -u) -eq 0 ]] && getent passwd www-data >/dev/null; then
    echo www-data
  else
    id -un
  fi
}

server_group() {
  if [[ $(id -u) -eq 0 ]] && getent group www-data >/dev/null; then
    echo www-data
  else
    id -gn
  fi
}

start_apache() { # docroot run_dir [indexing_conf]; sets apache_url
  local docroot=$1 run=$2 indexing=${3:-/etc/apache2/mods-available/autoindex.conf} port attempt
  mkdir -p "$run"
  for attempt in 1 2 3; do
    port=$(free_port)
    render "$here/apache/httpd.conf.in" "$run/httpd.conf" RUN_DIR="$run" DOC_ROOT="$docroot" \
      PORT="$port" USER="$(server_user)" GROUP="$(server_group)" INDEXING="$indexing" || return 1
    pid_files+=("TERM:$run/httpd.pid")
    if "$apache_bin" -f "$run/httpd.conf" -k start >"$run/start.log" 2>&1 &&
      wait_for_url "http://127.0.0.1:$port/3d-tests/" 10; then
      apache_url="http://127.0.0.1:$port/3d-tests/"
      return 0
    fi
    stop_apache "$run"
    echo "e2e: Apache did not start on port $port (attempt $attempt):" >&2
    cat "$run/start.log" "$run/error.log" 2>/dev/null | tail -n 5 >&2
  done
  return 1
}

stop_apache() { # run_dir
  if [[ -s "$1/httpd.pid" ]]; then
    stop_pid "$(cat "$1/httpd.pid")" TERM
    rm -f "$1/httpd.pid"
  fi
}

start_nginx() { # docroot run_dir [locations_conf]; sets nginx_url
  local docroot=$1 run=$2 locations=${3:-$here/nginx/autoindex-root.conf} port attempt user_line=""
  mkdir -p "$run"
  if [[ $(id -u) -eq 0 ]]; then
    user_line="user $(server_user) $(server_group);"
  fi
  for attempt in 1 2 3; do
    port=$(free_port)
    render "$here/nginx/nginx.conf.in" "$run/nginx.conf" RUN_DIR="$run" DOC_ROOT="$docroot" \
      PORT="$port" USER_LINE="$user_line" LOCATIONS="$locations" \
      LOAD_MODULES="$nginx_modules" || return 1
    pid_files+=("QUIT:$run/nginx.pid")
    if "$nginx_bin" -c "$run/nginx.conf" -p "$run" -e "$run/error.log" >"$run/start.log" 2>&1 &&
      wait_for_url "http://127.0.0.1:$port/3d-tests/" 10; then
      nginx_url="http://127.0.0.1:$port/3d-tests/"
      return 0
    fi
    stop_nginx "$run"
    echo "e2e: nginx did not start on port $port (attempt $attempt):" >&2
    cat "$run/start.log" "$run/error.log" 2>/dev/null | tail -n 5 >&2
  done
  return 1
}

stop_nginx() { # run_dir
  if [[ -s "$1/nginx.pid" ]]; then
    stop_pid "$(cat "$1/nginx.pid")" QUIT
    rm -f "$1/nginx.pid"
  fi
}

# Starts e2e/fault_server.py; sets fault_pid, fault_url, fault_log (the request log).
start_fault() { # mode folder [more fault_server.py options...]
  local mode=$1 folder=$2
  shift 2
  local port_file="$scenario_dir/fault.port"
  fault_log="$scenario_dir/requests.log"
  rm -f "$port_file"
  python3 "$here/fault_server.py" --root "$folder" --mode "$mode" --port-file "$port_file" \
    --request-log "$fault_log" "$@" >"$scenario_dir/fault.out" 2>&1 &
  fault_pid=$!
  child_pids+=("$fault_pid")
  for _ in $(seq 100); do
    if [[ -s "$port_file" ]]; then
      fault_url="http://127.0.0.1:$(cat "$port_file")/3d-tests/"
      return 0
    fi
    kill -0 "$fault_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the fault server ($mode) did not start: $(tail -n 3 "$scenario_dir/fault.out")"
  return 1
}

stop_fault() {
  stop_pid "$fault_pid" TERM
  wait "$fault_pid" 2>/dev/null || true
  forget_pid "$fault_pid"
}

# ---- the tours against Apache and nginx --------------------------------------------------------

tour_script() { # listing_template output
  local listing="$scenario_dir/listing.flowlens"
  render "$1" "$listing" SIZE_MB="$(size_mb "$(stat -c %s "$samples/flow_past_cylinder")")" ||
    return 1
  { cat "$listing"; "$flowlens" demo --print-script; cat "$here/scripts/after-tour.flowlens"; } >"$2"
}

check_tour_store() { # data
  expect_stored "$1" flow_past_cylinder "$samples"
  expect_description "$1" flow_past_cylinder "$samples"
  expect_store_holds "$1" flow_past_cylinder.glb flow_past_cylinder.json
  expect_nothing_in_progress "$1"
}

scenario_tour_apache() {
  local run="$scenario_dir/apache" data="$scenario_dir/device" page
  make_docroot "$scenario_dir/www"
  start_apache "$scenario_dir/www" "$run" || { fail "Apache did not start"; return 0; }
  page=$(curl -sf "$apache_url" || true)
  [[ "$page" == *'>Parent Directory</a>'* ]] || fail "Apache's index page has no \"Parent Directory\" row"
  tour_script "$here/scripts/listing-apache.flowlens" "$scenario_dir/tour.flowlens"
  run_app "$scenario_dir/tour.flowlens" "$data" "$apache_url" --report-resources
  expect_resources "$tour_frame_ms" 0
  stop_apache "$run"
  check_tour_store "$data"
  grep -q '"GET /3d-tests/flow_past_cylinder HTTP/1.1" 200' "$run/access.log" ||
    fail "Apache's access log has no GET of the bundle"
  keep_store "$data"
}

# The store the offline scenarios start from: the first a tour left intact.
keep_store() { # data
  if [[ ${#failures[@]} -eq 0 && ! -d "$work/stored" ]]; then
    cp -r "$1" "$work/stored"
  fi
}

scenario_tour_nginx() {
  local run="$scenario_dir/nginx" data="$scenario_dir/device" page
  make_docroot "$scenario_dir/www"
  start_nginx "$scenario_dir/www" "$run" || { fail "nginx did not start"; return 0; }
  page=$(curl -sf "$nginx_url" || true)
  [[ "$page" == *'<a href="../">../</a>'* ]] || fail "nginx's index page has no \"../\" link"
  tour_script "$here/scripts/listing-nginx.flowlens" "$scenario_dir/tour.flowlens"
  run_app "$scenario_dir/tour.flowlens" "$data" "$nginx_url" --report-resources
  expect_resources "$tour_frame_ms" 0
  stop_nginx "$run"
  check_tour_store "$data"
  grep -q '"GET /3d-tests/flow_past_cylinder HTTP/1.1" 200' "$run/access.log" ||
    fail "nginx's access log has no GET of the bundle"
  keep_store "$data"
}

# ---- large datasets read by ranges -------------------------------------------------------------

# A series large enough to be read a step at a time (over 16 MiB, with the step index), and a
# second version of it with the same layout (other colours), made once into $work/big and
# $work/big-v2.
make_big() {
  [[ -s "$work/big/big_series" && -s "$work/big-v2/big_series" ]] && return 0
  python3 "$here/make_series.py" "$work/series" 10 120000 >"$work/big.log" 2>&1 &&
    "$flowlens" pack "$work/series"/*.ply --no-compress --scalar speed --name big_series \
      --out "$work/big" >>"$work/big.log" 2>&1 &&
    "$flowlens" pack "$work/series"/*.ply --no-compress --color 1 0 0 --name big_series \
      --out "$work/big-v2" >>"$work/big.log" 2>&1 || {
    fail "the large dataset could not be made: $(tail -n 2 "$work/big.log")"
    return 1
  }
  rm -rf "$work/series"
  # Apache makes the validators of a file changed within the last second weak (and answers
  # If-Range with the whole file then).
  touch -d '1 hour ago' "$work/big"/* "$work/big-v2"/*
}

big_docroot() { # folder
  mkdir -p "$1/3d-tests"
  cp -p "$work/big"/* "$1/3d-tests/"
  chmod -R a+rX "$1"
}

big_script() { # name [data_dir]
  render "$here/scripts/$1.flowlens" "$scenario_dir/$1.flowlens" \
    BIG_MB="$(size_mb "$(stat -c %s "$work/big/big_series")")" DATA_DIR="${2:-$scenario_dir/device}"
}

# The app's view of the big series from a real server: range GETs (206) of the bundle only, every
# step played, nothing stored.
ranges_from() { # server (apache|nginx)
  local server=$1 run="$scenario_dir/$1" data="$scenario_dir/device" url
  make_big || return 0
  big_docroot "$scenario_dir/www"
  if [[ $server == apache ]]; then
    start_apache "$scenario_dir/www" "$run" || { fail "Apache did not start"; return 0; }
    url=$apache_url
  else
    start_nginx "$scenario_dir/www" "$run" || { fail "nginx did not start"; return 0; }
    url=$nginx_url
  fi
  big_script ranges-view || return 1
  run_app "$scenario_dir/ranges-view.flowlens" "$data" "$url"
  if [[ $server == apache ]]; then stop_apache "$run"; else stop_nginx "$run"; fi
  grep -q '"GET /3d-tests/big_series HTTP/1.1" 206' "$run/access.log" ||
    fail "$server's access log has no range GET of the bundle"
  if grep -q '"GET /3d-tests/big_series HTTP/1.1" 200' "$run/access.log"; then
    fail "the bundle was downloaded whole from $server"
  fi
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
  rm -rf "$scenario_dir/www"
}

scenario_ranges_apache() { ranges_from apache; }
scenario_ranges_nginx() { ranges_from nginx; }

# flowlens serve answers the ranges too; and a save from it is shown as it arrives and stored,
# the same bytes, with its " ✓" once whole.
scenario_ranges_serve() {
  local data="$scenario_dir/device" saved="$scenario_dir/saving"
  make_big || return 0
  start_serve "$work/big" || return 0
  big_script ranges-view || return 1
  run_app "$scenario_dir/ranges-view.flowlens" "$data" "$serve_url"
  expect_store_holds "$data"
  big_script ranges-save "$saved" || return 1
  run_app "$scenario_dir/ranges-save.flowlens" "$saved" "$serve_url"
  stop_serve
  expect_stored "$saved" big_series "$work/big"
  expect_description "$saved" big_series "$work/big"
  expect_nothing_in_progress "$saved"
}

# A server that ignores ranges (every GET a plain 200): the whole download of before, played.
scenario_ranges_ignored() {
  local data="$scenario_dir/device"
  make_big || return 0
  start_fault normal "$work/big" || return 0
  big_script ranges-view || return 1
  run_app "$scenario_dir/ranges-view.flowlens" "$data" "$fault_url"
  stop_fault
  grep -q '^GET /3d-tests/big_series 200$' "$fault_log" || fail "no whole GET of the bundle"
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
}

# A range cut short: that step fails with a line in the log, the others play.
scenario_range_cut_short() {
  local data="$scenario_dir/device"
  make_big || return 0
  start_fault range-cut-short "$work/big" --cut-request 5 || return 0
  big_script ranges-view || return 1
  run_app "$scenario_dir/ranges-view.flowlens" "$data" "$fault_url"
  stop_fault
  grep -q '^Time step [0-9]* of .* could not be read: ' "$scenario_dir/app.log" ||
    fail "the step cut short was not reported"
  expect_store_holds "$data"
}

# The file changes on the server while it is shown: detected by its entity tag, and its steps are
# read again from the new version (or no more are read), never mixed.
scenario_ranges_changed() {
  local data="$scenario_dir/device"
  make_big || return 0
  start_fault changes-mid-series "$work/big" --change-after 4 \
    --second-version "$work/big-v2/big_series" || return 0
  big_script ranges-view || return 1
  run_app "$scenario_dir/ranges-view.flowlens" "$data" "$fault_url"
  stop_fault
  grep -q "changed on the server" "$scenario_dir/app.log" || fail "the change was not noticed"
  grep -q -e "read again from its new version" -e "cannot be shown in place of this one" \
    "$scenario_dir/app.log" || fail "the new version was neither read nor refused"
  expect_store_holds "$data"
}

# ---- the server settings of docs/publishing.md ---------------------------------------------------

# The fenced block after the line "<!-- e2e: NAME -->" of docs/publishing.md, with the guide's
# document root replaced by this run's; fails when the guide has no such block.
guide_block() { # name docroot output
  awk -v marker="<!-- e2e: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }
  ' "$root/docs/publishing.md" | sed -e "s|/var/www/html|$2|g" >"$3"
  [[ -s "$3" ]] || { fail "docs/publishing.md has no block \"$1\""; return 1; }
}

# The guide's Apache block: the app lists the datasets and views one.
scenario_publishing_apache() {
  local run="$scenario_dir/apache" data="$scenario_dir/device" page
  make_docroot "$scenario_dir/www"
  guide_block apache "$scenario_dir/www" "$scenario_dir/indexing.conf" || return 0
  start_apache "$scenario_dir/www" "$run" "$scenario_dir/indexing.conf" ||
    { fail "Apache did not start with the guide's block"; return 0; }
  page=$(curl -sf "$apache_url" || true)
  [[ "$page" == *'>flow_past_cylinder</a>'* ]] || fail "the index page has no plain link text"
  fault_script publishing-listed || return 1
  run_app "$scenario_dir/publishing-listed.flowlens" "$data" "$apache_url"
  stop_apache "$run"
  expect_store_holds "$data"
}

# The guide's plain block: link texts with a leading blank, and downloads that fail.
scenario_publishing_apache_plain() {
  local run="$scenario_dir/apache" data="$scenario_dir/device" page
  make_docroot "$scenario_dir/www"
  guide_block apache-plain "$scenario_dir/www" "$scenario_dir/indexing.conf" || return 0
  start_apache "$scenario_dir/www" "$run" "$scenario_dir/indexing.conf" ||
    { fail "Apache did not start with the guide's plain block"; return 0; }
  page=$(curl -sf "$apache_url" || true)
  [[ "$page" == *'<li><a href="flow_past_cylinder"> flow_past_cylinder</a></li>'* ]] ||
    fail "the plain index page is not the bare list the guide shows"
  fault_script publishing-plain || return 1
  run_app "$scenario_dir/publishing-plain.flowlens" "$data" "$apache_url"
  stop_apache "$run"
  expect_store_holds "$data"
}

# The guide's nginx block.
scenario_publishing_nginx() {
  local run="$scenario_dir/nginx" data="$scenario_dir/device"
  make_docroot "$scenario_dir/www"
  guide_block nginx "$scenario_dir/www" "$scenario_dir/locations.conf" || return 0
  start_nginx "$scenario_dir/www" "$run" "$scenario_dir/locations.conf" ||
    { fail "nginx did not start with the guide's block"; return 0; }
  fault_script publishing-listed || return 1
  run_app "$scenario_dir/publishing-listed.flowlens" "$data" "$nginx_url"
  stop_nginx "$run"
  expect_store_holds "$data"
}

# The guide's blocks for the web build's folder: the page and its files as a server sends them
# to a browser (precompressed siblings, content-hashed names kept a year, the rest revalidated),
# and the page starts from them in the browser (scripts/test-web.sh has the browser's side).
# Skipped without a web build (scripts/build-web.sh; FLOWLENS_WEB_BUILD names another one).
web_site_docroot() { # folder; false without a web build
  local site=${FLOWLENS_WEB_BUILD:-$root/build-web}
  [[ -s "$site/site-files.txt" ]] || return 1
  make_docroot "$1"
  mkdir -p "$1/flowlens"
  (cd "$site" && xargs -a site-files.txt cp -t "$1/flowlens/")
  chmod -R a+rX "$1"
}

# Checks the answers for the page's files at `base` (the page's folder, ending in /).
check_page_headers() { # server base
  local server=$1 base=$2 wasm head
  wasm=$(grep -o 'flowlens\.[0-9a-f]\{16\}\.wasm' "$scenario_dir/www/flowlens/index.html" | head -n 1)
  [[ -n "$wasm" ]] || { fail "the page names no hashed program"; return 0; }
  head=$(curl -s -D - -o "$scenario_dir/wasm.body" -H 'Accept-Encoding: br, gzip' "$base$wasm" |
    tr -d '\r')
  grep -qi '^content-encoding: \(br\|gzip\)$' <<<"$head" ||
    fail "$server sends $wasm uncompressed: $(head -n 1 <<<"$head")"
  grep -qi '^content-type: application/wasm' <<<"$head" ||
    fail "$server sends $wasm as $(grep -i '^content-type' <<<"$head")"
  grep -qi '^cache-control: public, max-age=31536000, immutable$' <<<"$head" ||
    fail "$server does not keep $wasm for a year: $(grep -i '^cache-control' <<<"$head")"
  grep -qi '^vary: .*accept-encoding' <<<"$head" || fail "$server sends no Vary: Accept-Encoding"
  # What came decodes to the program itself.
  local coding
  coding=$(grep -i '^content-encoding:' <<<"$head" | awk '{ print $2 }')
  if [[ $coding == br ]]; then
    node -e 'process.stdout.write(require("zlib").brotliDecompressSync(require("fs").readFileSync(process.argv[1])))' \
      "$scenario_dir/wasm.body" >"$scenario_dir/wasm.decoded"
  else
    gzip -dc "$scenario_dir/wasm.body" >"$scenario_dir/wasm.decoded"
  fi
  cmp -s "$scenario_dir/wasm.decoded" "$scenario_dir/www/flowlens/$wasm" ||
    fail "$server's compressed $wasm does not decode to the program"
  head=$(curl -s -D - -o /dev/null "$base" | tr -d '\r')
  grep -qi '^cache-control: no-cache' <<<"$head" ||
    fail "$server lets the page itself be kept unchecked: $(grep -i '^cache-control' <<<"$head")"
  head=$(curl -s -D - -o /dev/null "${base}flowlens-sw.js" | tr -d '\r')
  grep -qi '^cache-control: no-cache' <<<"$head" || fail "$server lets the service worker be kept"
  grep -q 'flowlens\.[0-9a-f]\{16\}\.wasm' "$scenario_dir/www/flowlens/flowlens-sw.js" ||
    fail "the service worker does not hold the build's program"
}

scenario_publishing_apache_page() {
  local run="$scenario_dir/apache"
  web_site_docroot "$scenario_dir/www" || { echo "  (no web build: skipped)"; return 0; }
  guide_block apache-page "$scenario_dir/www" "$scenario_dir/page.conf" || return 0
  cat /etc/apache2/mods-available/autoindex.conf "$scenario_dir/page.conf" >"$scenario_dir/indexing.conf"
  start_apache "$scenario_dir/www" "$run" "$scenario_dir/indexing.conf" ||
    { fail "Apache did not start with the guide's page block"; return 0; }
  check_page_headers Apache "${apache_url%3d-tests/}flowlens/"
  stop_apache "$run"
}

scenario_publishing_nginx_page() {
  local run="$scenario_dir/nginx"
  web_site_docroot "$scenario_dir/www" || { echo "  (no web build: skipped)"; return 0; }
  guide_block nginx-page "$scenario_dir/www" "$scenario_dir/page.conf" || return 0
  if [[ -z $nginx_modules ]]; then
    # Without the brotli module the guide's block goes on with gzip.
    sed -i '/brotli_static/d' "$scenario_dir/page.conf"
  fi
  cat "$here/nginx/autoindex-root.conf" "$scenario_dir/page.conf" >"$scenario_dir/locations.conf"
  start_nginx "$scenario_dir/www" "$run" "$scenario_dir/locations.conf" ||
    { fail "nginx did not start with the guide's page block"; return 0; }
  check_page_headers nginx "${nginx_url%3d-tests/}flowlens/"
  stop_nginx "$run"
}

# The datasets as the guide's blocks and `flowlens serve` send them to a browser, which asks for
# everything with Chromium's Accept-Encoding: the bundle gzip-compressed, decoding to the file;
# the HEAD (the app's size query) and a byte range of the file itself, with its own length; the
# file itself to a client that accepts no coding (the app through libcurl); and an index page
# that lists no compressed sibling.
browser_accepts="Accept-Encoding: gzip, deflate, br, zstd"
check_dataset_transfer() { # server datasets_url
  local server=$1 url=$2 file="$samples/lid_driven_cavity" size head coding listed
  size=$(stat -c %s "$file")
  # flowlens serve makes its compressed forms after it starts: given a few seconds.
  for _ in $(seq 50); do
    head=$(curl -s -D - -o "$scenario_dir/$server.body" -H "$browser_accepts" \
      "${url}lid_driven_cavity" | tr -d '\r')
    coding=$(grep -i '^content-encoding:' <<<"$head" | awk '{ print $2 }')
    [[ -n $coding ]] && break
    sleep 0.1
  done
  [[ $coding == gzip ]] || { fail "$server sends the dataset to a browser as '${coding:-identity}'"; return 0; }
  gzip -dc "$scenario_dir/$server.body" | cmp -s - "$file" ||
    fail "$server's compressed dataset does not decode to the file"
  (($(stat -c %s "$scenario_dir/$server.body") * 2 < size)) ||
    fail "$server's compressed dataset is $(stat -c %s "$scenario_dir/$server.body") of $size bytes"
  grep -qi '^vary: .*accept-encoding' <<<"$head" || fail "$server's compressed dataset has no Vary"
  head=$(curl -s -I -H "$browser_accepts" "${url}lid_driven_cavity" | tr -d '\r')
  grep -qix "content-length: $size" <<<"$head" ||
    fail "$server answers a browser's HEAD without the size $size: $(grep -i '^content-' <<<"$head" | tr '\n' ' ')"
  ! grep -qi '^content-encoding:' <<<"$head" || fail "$server answers a browser's HEAD as compressed"
  head=$(curl -s -D - -o "$scenario_dir/$server.range" -H "$browser_accepts" -H 'Range: bytes=100-199' \
    "${url}lid_driven_cavity" | tr -d '\r')
  grep -qix "content-range: bytes 100-199/$size" <<<"$head" ||
    fail "$server answers a browser's range with $(head -n 1 <<<"$head")"
  cmp -s "$scenario_dir/$server.range" <(tail -c +101 "$file" | head -c 100) ||
    fail "$server's range is not the file's bytes 100 to 199"
  head=$(curl -s -D - -o "$scenario_dir/$server.plain" "${url}lid_driven_cavity" | tr -d '\r')
  ! grep -qi '^content-encoding:' <<<"$head" || fail "$server compresses for a client that asked for no coding"
  cmp -s "$scenario_dir/$server.plain" "$file" || fail "$server's plain answer is not the file"
  listed=$(curl -s --compressed -H "$browser_accepts" "$url" | grep -o 'href="[^"?/]*"' | sort -u | tr '\n' ' ')
  [[ $listed == *'href="lid_driven_cavity"'* && $listed != *'.gz"'* && $listed != *'.br"'* ]] ||
    fail "$server's index page for a browser lists $listed"
}

scenario_datasets_compressed() {
  local www="$scenario_dir/www"
  make_docroot "$www"
  guide_block apache "$www" "$scenario_dir/indexing.conf" || return 0
  start_apache "$www" "$scenario_dir/apache" "$scenario_dir/indexing.conf" ||
    { fail "Apache did not start with the guide's block"; return 0; }
  check_dataset_transfer Apache "$apache_url"
  stop_apache "$scenario_dir/apache"
  guide_block nginx "$www" "$scenario_dir/locations.conf" || return 0
  start_nginx "$www" "$scenario_dir/nginx" "$scenario_dir/locations.conf" ||
    { fail "nginx did not start with the guide's block"; return 0; }
  check_dataset_transfer nginx "$nginx_url"
  stop_nginx "$scenario_dir/nginx"
  start_serve "$www/3d-tests" || return 0
  check_dataset_transfer "flowlens serve" "$serve_url"
  stop_serve
}

# ---- flowlens serve ------------------------------------------------------------------------------

# Starts `flowlens serve FOLDER` in the background; sets serve_pid and serve_url (the address it
# prints to give --datasets).
start_serve() { # folder [more flowlens serve options...]
  local out="$scenario_dir/serve.out"
  serve_url=""
  "$flowlens" serve "$@" >"$out" 2>&1 &
  serve_pid=$!
  child_pids+=("$serve_pid")
  for _ in $(seq 100); do
    serve_url=$(sed -n 's|^look at them with: flowlens run --datasets \(http://127\.0\.0\.1:[0-9]*/3d-tests/\)$|\1|p' "$out")
    [[ -n "$serve_url" ]] && return 0
    kill -0 "$serve_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "flowlens serve printed no --datasets address: $(tail -n 3 "$out")"
  return 1
}

# Stops it with Ctrl+C's signal; it must end with exit 0 and say so.
stop_serve() {
  local serve_rc=0
  kill -INT "$serve_pid" 2>/dev/null || true
  wait "$serve_pid" || serve_rc=$?
  forget_pid "$serve_pid"
  [[ $serve_rc -eq 0 ]] || fail "flowlens serve ended with exit $serve_rc after SIGINT"
  grep -qx stopped "$scenario_dir/serve.out" || fail "flowlens serve did not say it stopped"
}

memory_kb() { # pid field (VmRSS, VmHWM)
  awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"
}

# The status of one request sent as written (the path not normalised); the body goes to
# $scenario_dir/body.
raw_status() { # url raw_path [header...]
  local url=$1 path=$2
  shift 2
  local headers=() header
  for header in "$@"; do
    headers+=(--header "$header")
  done
  python3 "$here/http_clients.py" status "$url" --raw-path "$path" "${headers[@]}" \
    2>"$scenario_dir/body" || echo "no answer"
}

# `flowlens serve` on the samples: it prints the address to give --datasets, the app lists and
# views from it, and Ctrl+C (SIGINT) stops it.
scenario_serve() {
  local data="$scenario_dir/device"
  start_serve "$samples" || return 0
  fault_script publishing-listed || return 1
  run_app "$scenario_dir/publishing-listed.flowlens" "$data" "$serve_url"
  stop_serve
  expect_store_holds "$data"
}

# A folder with links out of it, a FIFO and climbing addresses: nothing outside it is listed or
# served, a request for another host is refused, a head of endless lines is cut off with the
# server staying small, and the app lists exactly the datasets.
scenario_serve_hostile() {
  local folder="$scenario_dir/served" outside="$scenario_dir/outside" data="$scenario_dir/device"
  local listing code path port before after rss peak flood
  mkdir -p "$folder" "$outside"
  cp "$samples"/* "$folder/"
  echo "outside the served folder" >"$outside/secret.glb"
  ln -s /etc/passwd "$folder/passwd"
  ln -s "$outside/secret.glb" "$folder/secret.glb"
  ln -s "$outside" "$folder/outside"
  mkfifo "$folder/pipe.glb"
  before=$(snapshot "$outside")
  start_serve "$folder" || return 0
  port=${serve_url#http://127.0.0.1:}
  port=${port%%/*}

  listing=$(curl -s --max-time 10 "$serve_url")
  grep -q '>lid_driven_cavity<' <<<"$listing" || fail "the index does not list lid_driven_cavity"
  for path in passwd secret.glb outside pipe.glb; do
    ! grep -q ">$path<" <<<"$listing" || fail "the index lists $path"
  done
  for path in passwd secret.glb outside/secret.glb pipe.glb ../outside/secret.glb \
    ../../../../../../etc/passwd %2e%2e/outside/secret.glb ..%2foutside%2fsecret.glb \
    .%2e/.%2e/.%2e/.%2e/etc/passwd %2e%2e%5csecret.glb ..//outside/secret.glb; do
    code=$(raw_status "$serve_url" "/3d-tests/$path")
    [[ $code == 404 || $code == 400 ]] || fail "GET /3d-tests/$path answered $code"
    ! grep -q -e 'root:' -e 'outside the served folder' "$scenario_dir/body" ||
      fail "GET /3d-tests/$path sent a file from outside the folder"
  done
  code=$(raw_status "$serve_url" /3d-tests/lid_driven_cavity.json "Host: rebinding.example:$port")
  [[ $code == 421 ]] || fail "a request for the host rebinding.example answered $code, not 421"
  code=$(raw_status "$serve_url" /3d-tests/lid_driven_cavity.json "Host: localhost:$port")
  [[ $code == 200 ]] || fail "a request for localhost answered $code"

  rss=$(memory_kb "$serve_pid" VmRSS)
  flood=$(python3 "$here/http_clients.py" flood "$serve_url" --seconds 5)
  echo "  serve-hostile: $flood"
  [[ $flood == *"431 Request Header Fields Too Large"* ]] ||
    fail "endless header lines were not refused with 431: $flood"
  # A head that ends one byte past the cap (32 KiB) was waited on for ever, without an answer.
  for size in 32769 32770; do
    flood=$(python3 "$here/http_clients.py" oversize "$serve_url" --bytes "$size")
    [[ $flood == *"431 Request Header Fields Too Large"* ]] ||
      fail "a head of $size bytes was answered with $flood, not 431"
  done
  peak=$(memory_kb "$serve_pid" VmHWM)
  echo "  serve-hostile: flowlens serve's memory $((rss / 1024)) MB before, peak $((peak / 1024)) MB"
  ((peak - rss < 16 * 1024)) || fail "flowlens serve grew by $(((peak - rss) / 1024)) MB"

  fault_script publishing-listed || return 1
  run_app "$scenario_dir/publishing-listed.flowlens" "$data" "$serve_url"
  stop_serve
  expect_store_holds "$data"
  after=$(snapshot "$outside")
  [[ "$before" == "$after" ]] || fail "files outside the served folder changed"
}

# Range and validator requests answered as Apache and nginx answer them, for the same file.
scenario_serve_ranges() {
  local www="$scenario_dir/www" server line
  make_docroot "$www"
  # Apache makes the validators of a file changed within the last second weak (and so answers
  # If-Range with the whole file): the files are made older than that.
  touch -d '1 hour ago' "$www/3d-tests/"*
  start_apache "$www" "$scenario_dir/apache" || { fail "Apache did not start"; return 0; }
  start_nginx "$www" "$scenario_dir/nginx" || { fail "nginx did not start"; stop_apache "$scenario_dir/apache"; return 0; }
  start_serve "$www/3d-tests" || return 0
  for server in apache nginx serve; do
    case $server in
      apache) line=$apache_url ;;
      nginx) line=$nginx_url ;;
      serve) line=$serve_url ;;
    esac
    python3 "$here/http_clients.py" ranges "${line}lid_driven_cavity" |
      tail -n +2 >"$scenario_dir/$server.ranges" || fail "the range requests to $server failed"
  done
  stop_apache "$scenario_dir/apache"
  stop_nginx "$scenario_dir/nginx"
  stop_serve
  for server in apache nginx; do
    if ! diff -u "$scenario_dir/$server.ranges" "$scenario_dir/serve.ranges" >"$scenario_dir/$server.diff"; then
      fail "flowlens serve answers ranges unlike $server: $(grep '^[-+] ' "$scenario_dir/$server.diff" | head -n 4 | tr '\n' ' ')"
    fi
  done
}

# Four GETs of a 1 GB file at once and a HEAD: streamed, not held in memory.
scenario_serve_big() {
  local folder="$scenario_dir/served" before peak pids=() pid size sizes=()
  mkdir -p "$folder"
  truncate -s 1G "$folder/big.glb"
  start_serve "$folder" || return 0
  before=$(memory_kb "$serve_pid" VmRSS)
  for _ in 1 2 3 4; do
    curl -s --max-time 120 -o /dev/null -w '%{size_download}\n' "${serve_url}big.glb" \
      >>"$scenario_dir/sizes" &
    pids+=("$!")
  done
  size=$(curl -sI --max-time 20 "${serve_url}big.glb" | tr -d '\r' | sed -n 's/^Content-Length: //p')
  [[ $size == 1073741824 ]] || fail "the HEAD of the 1 GB file said Content-Length: $size"
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "a GET of the 1 GB file failed"
  done
  mapfile -t sizes <"$scenario_dir/sizes"
  [[ "${sizes[*]}" == "1073741824 1073741824 1073741824 1073741824" ]] ||
    fail "the GETs of the 1 GB file received ${sizes[*]} bytes"
  peak=$(memory_kb "$serve_pid" VmHWM)
  echo "  serve-big: flowlens serve's memory $((before / 1024)) MB before, peak $((peak / 1024)) MB"
  ((peak - before < 100 * 1024)) || fail "flowlens serve grew by $(((peak - before) / 1024)) MB"
  stop_serve
  rm -f "$folder/big.glb"
}

# A web build served beside the datasets (`serve --web`): its precompressed files reach a
# client that accepts them, decoded by curl to the very bytes of the file; hashed names are
# kept for a year, the page is revalidated; a range is of the file's own bytes.
scenario_serve_web() {
  local build="$scenario_dir/build" web headers="$scenario_dir/headers" got="$scenario_dir/got"
  local tag code
  mkdir -p "$build"
  cp "$samples/lid_driven_cavity" "$build/flowlens.0123abcd.wasm"
  printf '<!DOCTYPE html>\n<title>flowlens</title>\n' >"$build/index.html"
  gzip -k -9 "$build/flowlens.0123abcd.wasm" "$build/index.html"
  start_serve "$samples" --web "$build" || return 0
  web=$(sed -n 's|^the web build at \(http://127\.0\.0\.1:[0-9]*/web/\)index\.html?datasets=.*$|\1|p' "$scenario_dir/serve.out")
  [[ -n "$web" ]] || { fail "flowlens serve --web printed no page address"; stop_serve; return 0; }

  curl -s --max-time 20 --compressed -D "$headers" -o "$got" "${web}flowlens.0123abcd.wasm"
  tr -d '\r' <"$headers" >"$headers.txt"
  grep -qx 'Content-Encoding: gzip' "$headers.txt" || fail "the program was not sent compressed"
  grep -qx 'Vary: Accept-Encoding' "$headers.txt" || fail "the program's answer has no Vary: Accept-Encoding"
  grep -qx 'Content-Type: application/wasm' "$headers.txt" || fail "the program is not sent as application/wasm"
  grep -qx 'Cache-Control: public, max-age=31536000, immutable' "$headers.txt" ||
    fail "the hashed program is not sent as immutable"
  cmp -s "$got" "$build/flowlens.0123abcd.wasm" || fail "the program decoded differs from the file"
  [[ $(sed -n 's/^Content-Length: //p' "$headers.txt") == "$(stat -c %s "$build/flowlens.0123abcd.wasm.gz")" ]] ||
    fail "the compressed program's length is not the .gz file's"

  curl -s --max-time 20 -D "$headers" -o "$got" "${web}flowlens.0123abcd.wasm"
  ! tr -d '\r' <"$headers" | grep -q '^Content-Encoding' || fail "a client accepting no coding got one"
  cmp -s "$got" "$build/flowlens.0123abcd.wasm" || fail "the program sent plain differs from the file"

  curl -s --max-time 20 --compressed -r 100-199 -D "$headers" -o "$got" "${web}flowlens.0123abcd.wasm"
  tr -d '\r' <"$headers" >"$headers.txt"
  grep -q '^HTTP/1.1 206' "$headers.txt" && ! grep -q '^Content-Encoding' "$headers.txt" ||
    fail "a range of the program was not a range of its own bytes"
  cmp -s "$got" <(tail -c +101 "$build/flowlens.0123abcd.wasm" | head -c 100) ||
    fail "the range of the program holds other bytes"

  curl -s --max-time 20 --compressed -D "$headers" -o "$got" "${web}index.html"
  tr -d '\r' <"$headers" >"$headers.txt"
  grep -qx 'Cache-Control: no-cache' "$headers.txt" || fail "the page is not sent to be revalidated"
  tag=$(sed -n 's/^ETag: //p' "$headers.txt")
  code=$(curl -s --max-time 20 --compressed -o /dev/null -w '%{http_code}' -H "If-None-Match: $tag" "${web}index.html")
  [[ $code == 304 ]] || fail "revalidating the unchanged page answered $code, not 304"
  stop_serve
}

# A normal request is answered at once beside 200 idle connections and 30 clients sending their
# heads a byte a second.
scenario_serve_load() {
  local result rc=0
  start_serve "$samples" || return 0
  result=$(python3 "$here/http_clients.py" load "${serve_url}lid_driven_cavity.json" \
    --idle 200 --slow 30 --drip 1 --requests 20 --max-seconds 2) || rc=$?
  echo "  serve-load: $result"
  ((rc == 0)) || fail "normal requests were slow or failed under load: $result"
  stop_serve
}

# ---- the faults --------------------------------------------------------------------------------

# Waits until the fault server writes its signal file (it has sent half of what it holds back),
# at most 60 s; gives up early when the app has ended. True when the file is there.
wait_for_signal() { # file app_pid
  for _ in $(seq 600); do
    [[ -e "$1" ]] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  [[ -e "$1" ]]
}

# A fault script filled in for this scenario.
fault_script() { # name [data_dir]
  render "$here/scripts/$1.flowlens" "$scenario_dir/$1.flowlens" \
    SIZE_MB="$(size_mb "$(stat -c %s "$samples/flow_past_cylinder")")" \
    HALF_MB="$(size_mb "$(($(stat -c %s "$samples/flow_past_cylinder") / 2))")" \
    DATA_DIR="${2:-$scenario_dir/device}"
}

scenario_cut_midway() {
  local data="$scenario_dir/device" signal="$scenario_dir/half-sent" app_pid
  start_fault cut-midway "$samples" --signal-file "$signal" || return 0
  fault_script cut-midway || return 1
  "$flowlens" run --headless --phone --script "$scenario_dir/cut-midway.flowlens" \
    --datasets "$fault_url" --data-dir "$data" --log "$scenario_dir/app.log" \
    >"$scenario_dir/app.out" 2>&1 &
  app_pid=$!
  child_pids+=("$app_pid")
  # Kill the server once half of the bundle is out.
  wait_for_signal "$signal" "$app_pid" || true
  if [[ -e "$signal" ]]; then
    kill -KILL "$fault_pid" 2>/dev/null || true
    wait "$fault_pid" 2>/dev/null || true
    forget_pid "$fault_pid"
  else
    fail "the server never got to send half of the bundle"
    stop_fault
  fi
  app_rc=0
  wait "$app_pid" || app_rc=$?
  forget_pid "$app_pid"
  if [[ $app_rc -ne 0 ]]; then
    fail "the script failed (exit $app_rc): $(app_failure)"
  fi
  grep -q '^error: ' "$scenario_dir/app.log" || fail "the failed download wrote no error line"
  expect_not_stored "$data" flow_past_cylinder
  expect_no_description "$data" flow_past_cylinder
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
}

scenario_bundle_404() {
  local data="$scenario_dir/device"
  start_fault bundle-404 "$samples" || return 0
  fault_script bundle-404 || return 1
  run_app "$scenario_dir/bundle-404.flowlens" "$data" "$fault_url"
  stop_fault
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
  grep -q '^GET /3d-tests/flow_past_cylinder 404$' "$fault_log" ||
    fail "the server saw no GET of the bundle"
}

scenario_description_500() {
  local data="$scenario_dir/device"
  start_fault description-500 "$samples" || return 0
  fault_script description-500 || return 1
  run_app "$scenario_dir/description-500.flowlens" "$data" "$fault_url"
  stop_fault
  # A bundle without its description would count as stored: nothing is kept.
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
  grep -q '^GET /3d-tests/flow_past_cylinder.json 500$' "$fault_log" ||
    fail "the server saw no GET of the description"
}

scenario_description_too_big() {
  local data="$scenario_dir/device"
  start_fault description-too-big "$samples" || return 0
  fault_script description-too-big || return 1
  run_app "$scenario_dir/description-too-big.flowlens" "$data" "$fault_url"
  stop_fault
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
}

scenario_description_killed() {
  local data="$scenario_dir/device" signal="$scenario_dir/half-sent" app_pid app_rc=0
  start_fault description-cut-midway "$samples" --signal-file "$signal" || return 0
  fault_script description-killed || return 1
  fault_script after-kill || return 1
  "$flowlens" run --headless --phone --script "$scenario_dir/description-killed.flowlens" \
    --datasets "$fault_url" --data-dir "$data" --log "$scenario_dir/app.log" \
    >"$scenario_dir/app.out" 2>&1 &
  app_pid=$!
  child_pids+=("$app_pid")
  # Kill the app once half of the description is out.
  wait_for_signal "$signal" "$app_pid" || true
  if [[ -e "$signal" ]]; then
    kill -KILL "$app_pid" 2>/dev/null || true
  else
    fail "the server never got to send half of the description: $(app_failure)"
  fi
  wait "$app_pid" 2>/dev/null || app_rc=$?
  forget_pid "$app_pid"
  ((app_rc == 137)) || fail "the app was not killed (exit $app_rc): $(app_failure)"
  stop_fault
  grep -q -x -F "File successfully downloaded and saved to $data/assetbundles/flow_past_cylinder.glb" \
    "$scenario_dir/app.log" || fail "the bundle was not downloaded before the kill"
  # The killed run leaves no bundle in the store: it would show as stored without its
  # description. What it left in the temporary folder goes at the next start.
  expect_store_holds "$data"
  # The next run lists the dataset without " ✓" and saves the pair.
  start_fault normal "$samples" || return 0
  run_app "$scenario_dir/after-kill.flowlens" "$data" "$fault_url"
  stop_fault
  expect_stored "$data" flow_past_cylinder "$samples"
  expect_description "$data" flow_past_cylinder "$samples"
  expect_store_holds "$data" flow_past_cylinder.glb flow_past_cylinder.json
  expect_nothing_in_progress "$data"
}

scenario_description_restored() {
  local data="$scenario_dir/device"
  # A store an older flowlens left: the bundle without its description.
  mkdir -p "$data/assetbundles"
  cp "$samples/flow_past_cylinder" "$data/assetbundles/flow_past_cylinder.glb"
  start_fault normal "$samples" || return 0
  fault_script description-restored || return 1
  run_app "$scenario_dir/description-restored.flowlens" "$data" "$fault_url"
  stop_fault
  expect_stored "$data" flow_past_cylinder "$samples"
  expect_description "$data" flow_past_cylinder "$samples"
  expect_store_holds "$data" flow_past_cylinder.glb flow_past_cylinder.json
  expect_nothing_in_progress "$data"
  [[ $(grep -c '^GET /3d-tests/flow_past_cylinder.json 200$' "$fault_log") == 1 ]] ||
    fail "the description was not fetched once"
  ! grep -q '^GET /3d-tests/flow_past_cylinder 200$' "$fault_log" ||
    fail "the stored bundle was downloaded again"
}

scenario_stall() {
  local data="$scenario_dir/device" t0 t1
  start_fault stall "$samples" --trickle-seconds 3 || return 0
  fault_script stall || return 1
  t0=$(date +%s)
  run_app "$scenario_dir/stall.flowlens" "$data" "$fault_url"
  t1=$(date +%s)
  stop_fault
  # The app gives up after 30 s below 100 bytes a second (the trickle is a byte every 3 s).
  if ((t1 - t0 < 28)); then
    fail "the download was given up after $((t1 - t0)) s, before the stall limit of 30 s"
  elif ((t1 - t0 > 120)); then
    fail "the download was given up only after $((t1 - t0)) s"
  fi
  grep -q '^error: Operation too slow' "$scenario_dir/app.log" ||
    fail "no error line of the stall limit in the log ($(grep '^error: ' "$scenario_dir/app.log" | head -n 1))"
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
}

scenario_truncated() {
  local data="$scenario_dir/device"
  start_fault truncated "$samples" || return 0
  fault_script truncated || return 1
  run_app "$scenario_dir/truncated.flowlens" "$data" "$fault_url"
  stop_fault
  expect_store_holds "$data"
  expect_nothing_in_progress "$data"
}

# Checksums of the files under a folder, but for its data dir "device/".
snapshot() { # folder
  (cd "$1" && find . -path ./device -prune -o -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

scenario_hostile_index() {
  local sandbox="$scenario_dir/sandbox" folder="$scenario_dir/served" before after unexpected
  local data="$sandbox/device"
  mkdir -p "$folder" "$sandbox/etc"
  cp "$samples/flow_past_cylinder" "$samples/flow_past_cylinder.json" "$folder/"
  # Where the climbing names would land if they were used as store paths
  # (device/assetbundles/../../canary.glb): the canaries must stay as they are.
  echo "canary: nothing may touch this file" >"$sandbox/canary.glb"
  echo "canary" >"$sandbox/etc/passwd.glb"
  before=$(snapshot "$sandbox")
  start_fault hostile-index "$folder" || return 0
  fault_script hostile-index || return 1
  run_app "$scenario_dir/hostile-index.flowlens" "$data" "$fault_url"
  stop_fault
  after=$(snapshot "$sandbox")
  [[ "$before" == "$after" ]] ||
    fail "files beside the data dir changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n 3 | tr '\n' ' ')"
  [[ "$(cat "$sandbox/canary.glb")" == "canary: nothing may touch this file" ]] ||
    fail "the canary beside the data dir changed"
  expect_stored "$data" flow_past_cylinder "$folder"
  expect_description "$data" flow_past_cylinder "$folder"
  expect_store_holds "$data" flow_past_cylinder.glb flow_past_cylinder.json
  expect_nothing_in_progress "$data"
  # The app asked only for the index and the normal dataset.
  unexpected=$(grep -v -E '^(GET /3d-tests/ 200|HEAD /3d-tests/flow_past_cylinder 200|GET /3d-tests/flow_past_cylinder 200|GET /3d-tests/flow_past_cylinder.json 200)$' "$fault_log" || true)
  [[ -z "$unexpected" ]] || fail "unexpected requests: $(echo "$unexpected" | head -n 3 | tr '\n' ' ')"
}

# The store a tour left, copied to a fresh data dir.
seed_store() { # data
  if [[ ! -f "$work/stored/assetbundles/flow_past_cylinder.glb" ]]; then
    fail "there is no store from a tour to start from (both tours failed or did not run)"
    return 1
  fi
  cp -r "$work/stored" "$1"
}

scenario_offline() {
  local data="$scenario_dir/device"
  seed_store "$data" || return 0
  # A server that would answer, to show that an offline start asks it nothing.
  start_fault normal "$samples" || return 0
  fault_script offline || return 1
  run_app "$scenario_dir/offline.flowlens" "$data" "$fault_url" --offline
  stop_fault
  [[ ! -s "$fault_log" ]] || fail "the offline app made requests: $(head -n 3 "$fault_log" | tr '\n' ' ')"
  expect_store_holds "$data" flow_past_cylinder.glb flow_past_cylinder.json
  expect_nothing_in_progress "$data"
}

scenario_network_lost() {
  local data="$scenario_dir/device" order
  seed_store "$data" || return 0
  start_fault vanish-after-index "$samples" || return 0
  fault_script network-lost || return 1
  run_app "$scenario_dir/network-lost.flowlens" "$data" "$fault_url"
  if kill -0 "$fault_pid" 2>/dev/null; then
    fail "the server was still there after the listing"
  fi
  stop_fault
  [[ "$(cat "$fault_log")" == "GET /3d-tests/ 200" ]] ||
    fail "the server answered more than the index page: $(tr '\n' ' ' <"$fault_log")"
  # The failed view once asked for the bundle and the description, both refused, before the
  # stored dataset was opened again.
  order=$(grep -n -E "^(Failed to connect to 127\.0\.0\.1 port [0-9]+ after [0-9]+ ms: .*|Loading the bundle from file)$" \
    "$scenario_dir/app.log" | cut -d: -f2- | sed -E 's/^Failed to connect.*/refused/' | tr '\n' ' ')
  [[ "$order" == "Loading the bundle from file refused refused Loading the bundle from file " ]] ||
    fail "the log's order of loads and refused requests is [$order]"
  expect_store_holds "$data" flow_past_cylinder.glb flow_past_cylinder.json
  expect_nothing_in_progress "$data"
}

# ---- limits: what a server or a file can push -------------------------------------------------

# The app's own report (--report-resources): the longest frame and the peak memory within bounds.
expect_resources() { # max_frame_ms [min_frame_ms]
  local frame memory
  frame=$(sed -n 's/^longest frame: \([0-9]*\) ms$/\1/p' "$scenario_dir/app.out" | tail -n 1)
  memory=$(sed -n 's/^peak memory: \([0-9]*\) MB$/\1/p' "$scenario_dir/app.out" | tail -n 1)
  if [[ -z "$frame" || -z "$memory" ]]; then
    fail "the app reported no longest frame or peak memory"
    return 0
  fi
  ((frame <= $1)) || fail "a frame took $frame ms (the bound is $1 ms)"
  ((frame >= ${2:-0})) || fail "the longest frame took $frame ms, less than the $2 ms expected"
  ((memory <= max_rss_mb)) || fail "the app's memory peaked at $memory MB (the bound is $max_rss_mb MB)"
}

max_rss_mb=300
# A frame with no blocking request on it (a scene switch, a dataset shown) stays well below this.
quick_frame_ms=5000
# A tour's longest frame (the listing and size query from a server on this machine, a dataset
# loaded and shown, the frames written): 0.1 to 0.5 s on a 15-core machine, busy or not.
tour_frame_ms=3000

# The app's data dir inside a sandbox with a canary beside it; run_limit_app runs it there and
# checks that nothing outside the data dir changed.
sandbox_start() {
  sandbox="$scenario_dir/sandbox"
  mkdir -p "$sandbox"
  echo "canary: nothing may touch this file" >"$sandbox/canary.txt"
  sandbox_before=$(snapshot "$sandbox")
}

sandbox_check() {
  local after
  after=$(snapshot "$sandbox")
  [[ "$sandbox_before" == "$after" ]] ||
    fail "files beside the data dir changed: $(diff <(echo "$sandbox_before") <(echo "$after") | grep '^[<>]' | head -n 3 | tr '\n' ' ')"
}

# One fault scenario of the limits: server mode, script, the frame bounds, more app options.
limit_scenario() { # mode script max_frame_ms min_frame_ms [more flowlens run options...]
  local mode=$1 script=$2 max_frame=$3 min_frame=$4
  shift 4
  sandbox_start
  start_fault "$mode" "${served:-$samples}" || return 1
  fault_script "$script" "$sandbox/device" || return 1
  run_app "$scenario_dir/$script.flowlens" "$sandbox/device" "$fault_url" --report-resources "$@"
  stop_fault
  expect_resources "$max_frame" "$min_frame"
  sandbox_check
  expect_nothing_in_progress "$sandbox/device"
}

scenario_endless_index() {
  limit_scenario endless-index endless-index "$quick_frame_ms" 0 || return 0
  expect_store_holds "$sandbox/device"
}

scenario_endless_bundle() {
  limit_scenario endless-bundle endless-bundle "$quick_frame_ms" 0 --max-download-memory 64 ||
    return 0
  expect_store_holds "$sandbox/device"
}

scenario_drip_index() {
  # The frame that lists stands still for the listing's time limit (20 s), no longer.
  limit_scenario drip-index drip-index 25000 19000 --max-download-memory 100 || return 0
  grep -q '^Operation timed out after 2[0-9][0-9][0-9][0-9] milliseconds' "$scenario_dir/app.log" ||
    fail "no log line of the listing's time limit"
}

scenario_silent_head() {
  limit_scenario silent-head silent-head 14000 9000 || return 0
  grep -q '^HEAD /3d-tests/flow_past_cylinder 0$' "$fault_log" || fail "the server saw no HEAD"
}

scenario_huge_length() {
  limit_scenario huge-length huge-length "$quick_frame_ms" 0 || return 0
  expect_stored "$sandbox/device" flow_past_cylinder "$samples"
}

scenario_hostile_description() {
  local raw size
  limit_scenario hostile-description hostile-description "$quick_frame_ms" 0 || return 0
  # Not one byte of the escape sequences reached the terminal or the log.
  raw=$(LC_ALL=C grep -c -P '\x1b|\x07|\xc2\x9b' "$scenario_dir/app.out" "$scenario_dir/app.log" |
    awk -F: '{ n += $2 } END { print n }')
  [[ "$raw" == 0 ]] || fail "$raw lines of the output or log carry raw escape sequences"
  grep -q -F '\x1B]0;flowlens was here\x07\x1B[31m\x1B[2J\xC2\x9B31m' "$scenario_dir/app.log" ||
    fail "the log does not show the escape sequences escaped"
  size=$(stat -c %s "$scenario_dir/app.log")
  ((size < 1048576)) || fail "the log grew to $size bytes"
  expect_store_holds "$sandbox/device"
}

scenario_special_names() {
  local name missing=""
  served="$scenario_dir/served"
  mkdir -p "$served"
  for name in "a b" "a_b" "heat & mass" "b#frag" "100%" "Strömung"; do
    cp "$samples/lid_driven_cavity" "$served/$name"
    cp "$samples/lid_driven_cavity.json" "$served/$name.json"
  done
  limit_scenario normal special-names "$quick_frame_ms" 0 || { served=""; return 0; }
  served=""
  # Every bundle and description was fetched under its own name, none missed.
  for name in "a%20b" "a_b" "heat%20%26%20mass" "b%23frag" "100%25" "Str%C3%B6mung"; do
    grep -q -x -F "GET /3d-tests/$name 200" "$fault_log" || missing+="$name "
    grep -q -x -F "GET /3d-tests/$name.json 200" "$fault_log" || missing+="$name.json "
  done
  [[ -z "$missing" ]] || fail "not fetched: $missing"
  ! grep -q ' 404$' "$fault_log" || fail "requests missed: $(grep ' 404$' "$fault_log" | head -n 3 | tr '\n' ' ')"
  cmp -s "$sandbox/device/assetbundles/a_b.glb" "$samples/lid_driven_cavity" ||
    fail "a_b.glb is not the served file"
  cmp -s "$sandbox/device/assetbundles/heat &amp; mass.glb" "$samples/lid_driven_cavity" ||
    fail "\"heat &amp; mass.glb\" is not the served file"
}

scenario_pathological_index() {
  limit_scenario pathological-index pathological-index "$quick_frame_ms" 0 || return 0
  [[ $(grep -c 'regex match limit exceeded.*; 1 line of the dataset list skipped$' "$scenario_dir/app.log") == 1 ]] ||
    fail "the skipped line was not logged once"
}

scenario_two_instances() {
  local signal="$scenario_dir/half-sent" first_pid first_rc=0 parts
  sandbox_start
  start_fault cut-midway "$samples" --signal-file "$signal" || return 0
  fault_script first-instance || return 1
  fault_script second-instance "$sandbox/device" || return 1
  "$flowlens" run --headless --phone --script "$scenario_dir/first-instance.flowlens" \
    --datasets "$fault_url" --data-dir "$sandbox/device" --log "$scenario_dir/first.log" \
    >"$scenario_dir/first.out" 2>&1 &
  first_pid=$!
  child_pids+=("$first_pid")
  wait_for_signal "$signal" "$first_pid" || true
  [[ -e "$signal" ]] || fail "the first flowlens never got half of the bundle"
  # The second one runs while the first one's download is in progress.
  run_app "$scenario_dir/second-instance.flowlens" "$sandbox/device" "$fault_url" --report-resources
  parts=$(find "$sandbox/device/downloads-in-progress" -name 'download-*.part' 2>/dev/null | wc -l)
  [[ "$parts" == 1 ]] || fail "the first one's download in progress is gone ($parts files)"
  grep -q '^error: Another flowlens is using the data folder ' "$scenario_dir/app.log" ||
    fail "the refused save wrote no error line"
  kill -KILL "$fault_pid" 2>/dev/null || true
  wait "$fault_pid" 2>/dev/null || true
  forget_pid "$fault_pid"
  wait "$first_pid" || first_rc=$?
  forget_pid "$first_pid"
  ((first_rc == 0)) || fail "the first flowlens's script failed (exit $first_rc)"
  expect_resources "$quick_frame_ms" 0
  sandbox_check
  expect_store_holds "$sandbox/device"
  expect_nothing_in_progress "$sandbox/device"
}

scenario_symlinked_temp() {
  local outside="$scenario_dir/sandbox/outside"
  sandbox_start
  mkdir -p "$outside" "$sandbox/device"
  echo "a file of the user's" >"$outside/keep.txt"
  echo "not flowlens's to remove" >"$outside/download-AbC123.part"
  ln -s "$outside" "$sandbox/device/downloads-in-progress"
  sandbox_before=$(snapshot "$sandbox")
  start_fault normal "$samples" || return 0
  render "$here/scripts/symlinked-temp.flowlens" "$scenario_dir/symlinked-temp.flowlens" \
    DATA_DIR="$sandbox/device" OUTSIDE="$outside" || return 1
  run_app "$scenario_dir/symlinked-temp.flowlens" "$sandbox/device" "$fault_url" --report-resources
  stop_fault
  expect_resources "$quick_frame_ms" 0
  sandbox_check
  grep -q -F "error: $sandbox/device/downloads-in-progress is a symbolic link to $outside; flowlens saves and deletes datasets only in a folder of its own" "$scenario_dir/app.log" ||
    fail "no error line refusing the linked folder"
  expect_store_holds "$sandbox/device"
}

scenario_symlinked_store() {
  local outside="$scenario_dir/sandbox/outside"
  sandbox_start
  mkdir -p "$outside" "$sandbox/device"
  # What looks like a stored dataset: it is neither listed with its mark nor loaded.
  cp "$samples/flow_past_cylinder" "$outside/flow_past_cylinder.glb"
  ln -s "$outside" "$sandbox/device/assetbundles"
  sandbox_before=$(snapshot "$sandbox")
  start_fault normal "$samples" || return 0
  render "$here/scripts/symlinked-store.flowlens" "$scenario_dir/symlinked-store.flowlens" \
    DATA_DIR="$sandbox/device" OUTSIDE="$outside" || return 1
  run_app "$scenario_dir/symlinked-store.flowlens" "$sandbox/device" "$fault_url" --report-resources
  stop_fault
  expect_resources "$quick_frame_ms" 0
  sandbox_check
  [[ $(grep -c -F "error: $sandbox/device/assetbundles is a symbolic link to $outside; flowlens lists and loads datasets only from a folder of its own" "$scenario_dir/app.log") -eq 1 ]] ||
    fail "not one error line refusing the linked store"
  expect_nothing_in_progress "$sandbox/device"
}

# ---- the run -----------------------------------------------------------------------------------

echo "e2e: flowlens $flowlens, work folder $work"
samples="$work/samples"
echo "e2e: making the sample datasets"
"$flowlens" sample --out "$samples" >"$work/sample.log" 2>&1 &
sample_pid=$!
child_pids+=("$sample_pid")
sample_rc=0
wait "$sample_pid" || sample_rc=$?
forget_pid "$sample_pid"
if [[ $sample_rc -ne 0 ]]; then
  echo "e2e: flowlens sample failed (exit $sample_rc):" >&2
  tail -n 5 "$work/sample.log" >&2
  exit 1
fi
chmod -R a+rX "$samples"

run_scenario tour-apache scenario_tour_apache
run_scenario tour-nginx scenario_tour_nginx
run_scenario cut-midway scenario_cut_midway
run_scenario bundle-404 scenario_bundle_404
run_scenario description-500 scenario_description_500
run_scenario description-too-big scenario_description_too_big
run_scenario description-killed scenario_description_killed
run_scenario description-restored scenario_description_restored
run_scenario stall scenario_stall
run_scenario truncated scenario_truncated
run_scenario hostile-index scenario_hostile_index
run_scenario offline scenario_offline
run_scenario network-lost scenario_network_lost
run_scenario endless-index scenario_endless_index
run_scenario endless-bundle scenario_endless_bundle
run_scenario drip-index scenario_drip_index
run_scenario silent-head scenario_silent_head
run_scenario huge-length scenario_huge_length
run_scenario hostile-description scenario_hostile_description
run_scenario special-names scenario_special_names
run_scenario pathological-index scenario_pathological_index
run_scenario two-instances scenario_two_instances
run_scenario symlinked-temp scenario_symlinked_temp
run_scenario symlinked-store scenario_symlinked_store
run_scenario publishing-apache scenario_publishing_apache
run_scenario publishing-apache-plain scenario_publishing_apache_plain
run_scenario publishing-nginx scenario_publishing_nginx
run_scenario publishing-apache-page scenario_publishing_apache_page
run_scenario publishing-nginx-page scenario_publishing_nginx_page
run_scenario datasets-compressed scenario_datasets_compressed
run_scenario serve scenario_serve
run_scenario serve-hostile scenario_serve_hostile
run_scenario serve-ranges scenario_serve_ranges
run_scenario serve-big scenario_serve_big
run_scenario serve-load scenario_serve_load
run_scenario serve-web scenario_serve_web
run_scenario ranges-apache scenario_ranges_apache
run_scenario ranges-nginx scenario_ranges_nginx
run_scenario ranges-serve scenario_ranges_serve
run_scenario ranges-ignored scenario_ranges_ignored
run_scenario range-cut-short scenario_range_cut_short
run_scenario ranges-changed scenario_ranges_changed

echo "e2e: $(($(date +%s) - started)) s"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
