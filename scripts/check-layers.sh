#!/usr/bin/env bash
# Checks the layers of the source tree (docs/architecture.md) from every quoted include:
#   - a module includes only modules of lower layers (or itself);
#   - no cycle runs between modules;
#   - a component never includes a backend or the renderer;
#   - a public header of app/script never includes a backend (exposes a backend type);
#   - every include of a file of the tree resolves to a module: product code never includes
#     tests/ or bench/ (nor fuzz/ or examples/), and a file of a folder in no layer is an error,
#     whether named from the repository root or relative to the including file.
#
#   scripts/check-layers.sh [SOURCE_ROOT]
#
# Prints every violation as "file:line: what" and exits 1 when there is one, 0 otherwise.
# Tests, benchmarks, fuzz targets and examples may include any layer and are not checked; the
# product never includes them.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# The layers, from the bottom up: one line per module (a folder; the longest matching folder
# names a file's module). Modules on the same line form one layer and must not include each
# other. Keep this list and the drawing in docs/architecture.md the same.
layers='
platform/core
platform/services
platform/assets/gltf
platform/assets/data
platform/engine
platform/assets
platform/ui
platform/backends/*
platform/backends/web
render
render/scene
render/ui
render/web
description
animation
catalogue
marker
overlap
controls
app
app/script
app/session
app/run app/web
cli
'
# The system's components: they see the engine and the service interfaces, never a backend or
# the renderer. app/AppPlatform is where the app is assembled from the real backends.
components='description animation catalogue marker overlap controls app'
assembly='app/AppPlatform.h app/AppPlatform.cpp'

# module rank (layer index) for every module pattern
declare -A rank=()
patterns=()
i=0
while read -r line; do
    [[ -z $line ]] && continue
    i=$((i + 1))
    for p in $line; do
        rank[$p]=$i
        patterns+=("$p")
    done
done <<<"$layers"

# The module of a path (file or folder), or "" when it lies in none.
module_of() {
    local dir=$1 best="" p
    for p in "${patterns[@]}"; do
        if [[ $p == */\* ]]; then
            local base=${p%/\*}
            if [[ $dir == "$base"/* ]]; then
                local rest=${dir#"$base"/}
                local candidate="$base/${rest%%/*}"
                if ((${#candidate} > ${#best})); then
                    best=$candidate
                fi
            fi
        elif [[ $dir == "$p" || $dir == "$p"/* ]]; then
            if ((${#p} > ${#best})); then
                best=$p
            fi
        fi
    done
    printf '%s' "$best"
}

rank_of() {
    local m=$1
    if [[ -n ${rank[$m]+x} ]]; then
        printf '%s' "${rank[$m]}"
    else
        # a backend folder: the rank of the backends' pattern
        printf '%s' "${rank["${m%/*}/*"]}"
    fi
}

is_component() {
    local m=$1 c
    for c in $components; do
        [[ $m == "$c" ]] && return 0
    done
    return 1
}

# REPLY: the path with "." and ".." folded away ("app/web/../../bench/x.h" is "bench/x.h"); a
# path that leaves the tree keeps its leading "..". (No subshell: it runs for every include.)
normalize() {
    local part out=()
    local IFS=/
    for part in $1; do
        case $part in
        '' | .) ;;
        ..)
            if ((${#out[@]} > 0)) && [[ ${out[-1]} != .. ]]; then
                unset 'out[-1]'
            else
                out+=(..)
            fi
            ;;
        *) out+=("$part") ;;
        esac
    done
    REPLY="${out[*]}"
}

violations=0
report() {
    echo "$1"
    violations=$((violations + 1))
}

declare -A edges=()
declare -A module_cache=()
cached_module() {
    local dir=$1
    if [[ -z ${module_cache[$dir]+x} ]]; then
        module_cache[$dir]=$(module_of "$dir")
    fi
    printf '%s' "${module_cache[$dir]}"
}

while IFS= read -r -d '' file; do
    file=${file#./}
    from=$(cached_module "$(dirname "$file")")
    if [[ -z $from ]]; then
        report "$file: the folder is in no layer; add it to scripts/check-layers.sh and docs/architecture.md"
        continue
    fi
    fromRank=$(rank_of "$from")
    fileDir=$(dirname "$file")
    while IFS=: read -r line include; do
        target=${include#*\"}
        target=${target%%\"*}
        # The project's own headers: named from the repository root, or from the including
        # file's folder (the compiler looks there first). Anything else is a library's header.
        if [[ -e $fileDir/$target ]]; then
            normalize "$fileDir/$target"
        elif [[ $target == */* && -e $target ]]; then
            normalize "$target"
        else
            continue
        fi
        target=$REPLY
        [[ $target == ../* ]] && continue # outside the tree
        case $target in
        tests/* | bench/* | fuzz/* | examples/*)
            report "$file:$line: $from includes $target: product code never includes tests/, bench/, fuzz/ or examples/ (they use the product, not the other way round)"
            continue
            ;;
        esac
        to=$(cached_module "$(dirname "$target")")
        if [[ -z $to ]]; then
            report "$file:$line: $from includes $target, whose folder is in no layer; add it to scripts/check-layers.sh and docs/architecture.md"
            continue
        fi
        [[ $to == "$from" ]] && continue
        edges["$from $to"]=1
        toRank=$(rank_of "$to")
        if ((toRank > fromRank)); then
            report "$file:$line: $from includes $target from the higher layer $to"
        elif ((toRank == fromRank)); then
            report "$file:$line: $from includes $target from $to, a module of the same layer"
        fi
        if is_component "$from" && [[ " $assembly " != *" $file "* ]] &&
            [[ $to == platform/backends/* || $to == render || $to == render/* ]]; then
            report "$file:$line: the component module $from includes $target (a backend or the renderer)"
        fi
        if [[ $from == app/script && $file == *.h && $to == platform/backends/* ]]; then
            report "$file:$line: a public header of app/script exposes the backend header $target"
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find . \( -path ./tests -o -path ./bench -o -path ./fuzz -o -path ./examples \
    -o -path './build*' -o -path ./.git -o -path ./.tools -o -path ./node_modules \) -prune \
    -o \( -name '*.h' -o -name '*.cpp' -o -name '*.cpp.in' \) -print0 | sort -z)

# Cycles between modules (tsort names the modules of a loop).
if ((${#edges[@]} > 0)); then
    loops=$(printf '%s\n' "${!edges[@]}" | tsort 2>&1 >/dev/null || true)
    if [[ -n $loops ]]; then
        report "a cycle runs between modules: $(echo "$loops" | grep -v 'input contains a loop' |
            sed 's/^tsort: //' | tr '\n' ' ')"
    fi
fi

if ((violations > 0)); then
    echo "check-layers: $violations violation(s); the layers are drawn in docs/architecture.md"
    exit 1
fi
echo "check-layers: every include goes down the layers"
