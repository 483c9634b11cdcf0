#!/usr/bin/env bash
# The layer check against small source trees: a tree that keeps the layers passes; each kind of
# wrong include makes it fail and names the file and line.
#   tests/scripts/check-layers-test.sh [REPO_ROOT]
set -euo pipefail
repo=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
check="$repo/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# write FILE [INCLUDE...]: a source file that includes the given headers.
write() {
    local file=$1
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    for include in "$@"; do
        echo "#include \"$include\"" >>"$file"
    done
}

# A tree that keeps the layers.
base() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    cd "$work/tree"
    write platform/core/Handle.h
    write platform/services/ArService.h platform/core/Handle.h
    write platform/engine/Engine.h platform/core/Handle.h platform/services/ArService.h
    write platform/backends/simulated_ar/SimulatedArWorld.h platform/services/ArService.h
    write render/Renderer.h render/gl/Gl.h
    write render/gl/Gl.h
    write render/gl/GlProgram.cpp render/Renderer.h
    write catalogue/DropdownSelection.h platform/engine/Engine.h
    write marker/Controller.cpp catalogue/DropdownSelection.h
    write app/AppPlatform.h platform/backends/simulated_ar/SimulatedArWorld.h
    write app/script/ScriptRunner.h platform/engine/Engine.h
    write app/script/ScriptRunner.cpp platform/backends/simulated_ar/SimulatedArWorld.h
    write app/run/RunSession.cpp render/Renderer.h app/script/ScriptRunner.h
    write tests/anything/Test.cpp app/run/RunSession.cpp marker/Controller.cpp
    write platform/ui/Canvas.h "Canvas.h" "<vector>" "missing/Header.h"
}

# expect NAME STATUS [TEXT]: runs the check; the exit status must be STATUS and the output must
# hold TEXT.
expect() {
    local name=$1 status=$2 text=${3:-}
    local output code=0
    output=$("$check" "$work/tree" 2>&1) || code=$?
    if [[ $code != "$status" || ($text != "" && $output != *"$text"*) ]]; then
        echo "FAIL: $name (exit $code, expected $status${text:+ and \"$text\"})"
        echo "$output" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

base
expect "a tree that keeps the layers passes" 0 "every include goes down the layers"

base
write platform/core/Math.h platform/engine/Engine.h
expect "the core including the engine fails" 1 \
    "platform/core/Math.h:1: platform/core includes platform/engine/Engine.h from the higher layer platform/engine"

base
write catalogue/Downloader.cpp marker/Controller.cpp
expect "catalogue and marker including each other fail as a cycle" 1 \
    "a cycle runs between modules"

base
write overlap/Scaling.cpp render/Renderer.h
expect "a component including the renderer fails" 1 \
    "overlap/Scaling.cpp:1: the component module overlap includes render/Renderer.h"

base
write marker/Vorix.cpp platform/backends/simulated_ar/SimulatedArWorld.h
expect "a component including a backend fails" 1 "(a backend or the renderer)"

base
write app/script/ScriptRunner.h platform/backends/simulated_ar/SimulatedArWorld.h
expect "a public header of app/script exposing a backend fails" 1 \
    "a public header of app/script exposes the backend header"

base
write platform/backends/curl/CurlHttp.cpp platform/backends/simulated_ar/SimulatedArWorld.h
expect "one backend including another fails" 1 "a module of the same layer"

base
write web/Main.cpp platform/engine/Engine.h
expect "a folder in no layer fails" 1 "web/Main.cpp: the folder is in no layer"

base
write tests/support/FakeArService.h platform/services/ArService.h
write platform/core/Math.cpp tests/support/FakeArService.h
expect "product code including a test double fails" 1 \
    "platform/core/Math.cpp:1: platform/core includes tests/support/FakeArService.h: product code never includes tests/"

base
write bench/web/BenchMeasures.h platform/engine/Engine.h
write app/web/WebSession.cpp platform/engine/Engine.h bench/web/BenchMeasures.h
expect "the page's program including bench code fails" 1 \
    "app/web/WebSession.cpp:2: app/web includes bench/web/BenchMeasures.h: product code never includes"

base
write bench/web/BenchMeasures.h
write app/web/WebSession.cpp ../../bench/web/BenchMeasures.h
expect "bench code named relative to the including file fails too" 1 \
    "app/web/WebSession.cpp:1: app/web includes bench/web/BenchMeasures.h"

base
write tools/Helper.h
write platform/engine/Engine.cpp ../../tools/Helper.h
expect "a header from a folder in no layer fails" 1 \
    "platform/engine/Engine.cpp:1: platform/engine includes tools/Helper.h, whose folder is in no layer"

base
write render/gl/GlProgram.cpp ../Renderer.h Gl.h
expect "relative includes that keep the layers pass" 0 "every include goes down the layers"

base
write platform/core/Math.cpp ../engine/Engine.h
expect "a relative include up the layers fails" 1 \
    "platform/core/Math.cpp:1: platform/core includes platform/engine/Engine.h from the higher layer"

if ((failures > 0)); then
    echo "$failures case(s) failed"
    exit 1
fi
