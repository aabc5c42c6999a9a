#!/usr/bin/env bash
# Runs each fuzz target of fuzz/targets.txt (or only those named) for a bounded time, one after the
# other. New inputs go to BUILD-DIR/corpus/<target>; the seeds and the saved reproducers in the tree
# are read, never written; a failing input is saved in fuzz/regressions/<target>/. Exits non-zero
# when any target found a failure.
set -uo pipefail

usage="usage: run-fuzz.sh BUILD-DIR SECONDS [TARGET...]"
build=${1:?$usage}
seconds=${2:?$usage}
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)

# Per input; a slower one is a fault (quadratic work on a crafted reply).
timeout_seconds=${FUZZ_TIMEOUT:-10}
rss_limit_mb=${FUZZ_RSS_LIMIT_MB:-2048}

declare -A max_len=()
order=()
while read -r name len _; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    max_len[$name]=$len
    order+=("$name")
done < "$here/fuzz/targets.txt"
(( $# > 0 )) && order=("$@")

failed=()
for name in "${order[@]}"; do
    if [[ -z "${max_len[$name]:-}" ]]; then
        echo "unknown fuzz target: $name (see fuzz/targets.txt)" >&2
        exit 2
    fi
    work="$build/corpus/$name"
    saved="$here/fuzz/regressions/$name"
    mkdir -p "$work" "$saved"
    args=(-max_total_time="$seconds" -max_len="${max_len[$name]}" -timeout="$timeout_seconds"
          -rss_limit_mb="$rss_limit_mb" -artifact_prefix="$saved/" -print_final_stats=1)
    [[ -f "$here/fuzz/dict/$name.dict" ]] && args+=(-dict="$here/fuzz/dict/$name.dict")
    echo "== fuzz_$name for ${seconds} s"
    if ! "$build/fuzz/fuzz_$name" "${args[@]}" "$work" "$here/fuzz/corpus/$name" "$saved"; then
        failed+=("$name")
    fi
done

if (( ${#failed[@]} > 0 )); then
    echo "fuzz targets that found a failure (inputs in fuzz/regressions/): ${failed[*]}" >&2
    exit 1
fi
echo "all fuzz targets ran clean"
