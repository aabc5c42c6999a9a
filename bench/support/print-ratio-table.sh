#!/usr/bin/env bash
# Prints the comparisons the benchmark programs appended to a file (one tab-separated line each:
# label, ratio, spread, target, verdict) as one table, with a count of the targets that hold.
set -euo pipefail

file=${1:?usage: print-ratio-table.sh RATIOS-FILE}
[[ -s "$file" ]] || { echo "No comparison was reported (see $file)."; exit 0; }

awk -F'\t' '
    { rows[NR] = $0; if (length($1) > width) width = length($1) }
    END {
        if (width < 10) width = 10
        line = sprintf("%-" width "s  %6s  %7s  %8s  %s", "Comparison", "ratio", "spread", "target", "verdict")
        print ""; print line
        gsub(/./, "-", line); print line
        for (i = 1; i <= NR; ++i) {
            split(rows[i], f, "\t")
            printf "%-" width "s  %6s  %7s  %8s  %s\n", f[1], f[2], "+/-" f[3], f[4], f[5]
            if (f[5] == "holds") held++
            if (f[4] != "none") targets++
        }
        printf "\n%d of %d targets hold; the spread is a 95%% band of the median ratio over the repetitions.\n", held, targets
    }' "$file"
