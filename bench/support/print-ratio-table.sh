#!/usr/bin/env bash
# Prints the rows the benchmark programs appended to a file as one table, with a count of the
# targets that hold. One tab-separated line per row: label, value, low and high end of its 95% band,
# target, verdict, and a unit for a figure on its own scale (empty for a ratio of two benchmarks).
set -euo pipefail

file=${1:?usage: print-ratio-table.sh RATIOS-FILE}
[[ -s "$file" ]] || { echo "No comparison was reported (see $file)."; exit 0; }

awk -F'\t' '
    function withUnit(text, unit) { return (unit == "" || text == "-" || text == "none") ? text : text " " unit }
    {
        label[NR] = $1; unit[NR] = $7
        value[NR] = withUnit($2, $7)
        band[NR] = ($3 == "-") ? "-" : $3 " to " withUnit($4, $7)
        target[NR] = withUnit($5, $7); verdict[NR] = $6
        if (length($1) > w1) w1 = length($1)
        if (length(value[NR]) > w2) w2 = length(value[NR])
        if (length(band[NR]) > w3) w3 = length(band[NR])
        if (length(target[NR]) > w4) w4 = length(target[NR])
    }
    END {
        if (w1 < 20) w1 = 20
        if (w2 < 5) w2 = 5
        if (w3 < 8) w3 = 8
        if (w4 < 6) w4 = 6
        format = "%-" w1 "s  %" w2 "s  %" w3 "s  %" w4 "s  %s\n"
        line = sprintf(format, "Comparison or figure", "value", "95% band", "target", "verdict")
        print ""; printf "%s", line
        gsub(/[^\n]/, "-", line); printf "%s", line
        for (i = 1; i <= NR; ++i) {
            printf format, label[i], value[i], band[i], target[i], verdict[i]
            if (verdict[i] == "holds") held++
            if (target[i] != "none") targets++
        }
        printf "\n%d of %d targets hold. A ratio compares two benchmarks of one run; a figure with a unit\n", held, targets
        print "stands on its own. The band is a 95% bootstrap interval: the value computed again from the"
        print "repetitions drawn anew falls inside it 95% of the time. \"holds\" or \"FAILS\" only when the whole"
        print "band lies on one side of the target; on a busy machine a verdict near its target may still move"
        print "between runs, since the band covers the noise within one run."
    }' "$file"
