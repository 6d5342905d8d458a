#!/usr/bin/env bash
# Draws one picture of a testbed session from the game's --trace file (and its --events
# file): the size and its target per tick, the walking speed and the logged speed, and the
# events between ticks as numbered marks. A file that is not what the game writes is
# refused with one message naming its line and column, and no picture is written.
# Needs gnuplot with its pngcairo terminal (scripts/install-deps.sh installs it).
set -euo pipefail

usage="usage: plot-session.sh [--events EVENTS.csv] [--title TEXT] [--linear] TRACE.csv OUT.png"
fail() {
    echo "plot-session: $*" >&2
    exit 2
}

events=""
title=""
linear=0
positional=()
while [ $# -gt 0 ]; do
    case "$1" in
        --events) [ $# -ge 2 ] || fail "--events needs a file"; events=$2; shift 2 ;;
        --title) [ $# -ge 2 ] || fail "--title needs a text"; title=$2; shift 2 ;;
        --linear) linear=1; shift ;;
        -h|--help) echo "$usage"; exit 0 ;;
        -*) fail "unknown option '$1'; $usage" ;;
        *) positional+=("$1"); shift ;;
    esac
done
[ ${#positional[@]} -eq 2 ] || fail "$usage"
trace=${positional[0]}
out=${positional[1]}
[ -n "$title" ] || title=$(basename "$trace")

for input in "$trace" ${events:+"$events"}; do
    [ -e "$input" ] || fail "$input: no such file"
    [ -f "$input" ] || fail "$input is not a regular file"
    [ -r "$input" ] || fail "cannot read $input"
done
[ -d "$(dirname "$out")" ] || fail "there is no folder $(dirname "$out") for the picture"
[ ! -d "$out" ] || fail "$out is a folder; give the picture's file name, e.g. $out/session.png"
command -v gnuplot >/dev/null || fail "gnuplot is missing: bash scripts/install-deps.sh installs it"
gnuplot -e 'set terminal pngcairo' 2>/dev/null ||
    fail "this gnuplot has no pngcairo terminal: install gnuplot-nox"

# Every text reaches gnuplot as a single-quoted string, where nothing is interpreted: no
# backquote command, no macro, no escape. A quote is doubled; a line break becomes a "\n"
# joined on, and other control characters '?'.
gnuplot_text() {
    local text=${1//\'/\'\'}
    text=${text//$'\r'/}
    text=${text//$'\n'/\'.\"\\n\".\'}
    text=$(printf '%s' "$text" | tr '[:cntrl:]' '?')
    printf "'%s'" "$text"
}
gnuplot_text_awk='function gnuplotText(text) {
    gsub(/[[:cntrl:]]/, "?", text)
    gsub(/\047/, "\047\047", text)
    return "\047" text "\047"
}
'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# How both checks refuse a file: one line naming the file and the place, exit status 2.
refusal='function refuse(where, problem) {
    printf "plot-session: %s, %s: %s\n", file, where, problem > "/dev/stderr"
    failed = 1
    exit 2
}
function shown(text) {
    gsub(/[[:cntrl:]]/, "?", text)
    if (length(text) > 40) text = substr(text, 1, 40) "..."
    return "\047" text "\047"
}
'

# The trace: checked whole, then reduced to what the picture shows, "NaN" where a value is
# missing (no character, no line logged), which gnuplot leaves as a gap.
header="tick,scale_x,scale_y,scale_z,f198,f19C,f1A0,f1DC,f1E0,f1E4,f1EC,f248,vel_x,vel_y,vel_z,speed,target,logged_speed"
awk -F, -v file="$trace" -v header="$header" -v data="$work/data" -v ranges="$work/ranges" "$refusal"'
function isNumber(text) {
    return text ~ /^-?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/
}
function cell(column) {
    return "line " NR ", column " column " (" names[column] ")"
}
function track(series, value) {
    value += 0
    if (value <= 0) nonPositive[series] = 1
    if (!(series in low) || value < low[series]) low[series] = value
    if (!(series in high) || value > high[series]) high[series] = value
}
BEGIN { columns = split(header, names, ",") }
{ sub(/\r$/, "") }
NR == 1 {
    if (NF != columns) {
        refuse("line 1", "the header has " NF " columns, a trace has " columns " (" header ")")
    }
    for (i = 1; i <= columns; i++) {
        if ($i != names[i]) refuse("line 1, column " i, shown($i) " where a trace has " shown(names[i]))
    }
    next
}
{
    if (NF != columns) refuse("line " NR, NF " cells, a trace row has " columns)
    if ($1 !~ /^[0-9]+$/) refuse(cell(1), shown($1) " is not a tick number")
    if ($1 + 0 != ticks + 1) refuse(cell(1), "tick " $1 " follows tick " ticks)
    ticks = $1 + 0
    present = 0
    for (i = 2; i <= 16; i++) {
        if ($i == "") continue
        if (!isNumber($i)) refuse(cell(i), shown($i) " is not a number")
        present++
    }
    if (present != 0 && present != 15) {
        for (i = 2; i <= 16; i++) if ($i == "") refuse(cell(i), "empty while the row holds other engine values")
    }
    if (!isNumber($17)) refuse(cell(17), shown($17) " is not a number")
    if ($18 != "" && !isNumber($18)) refuse(cell(18), shown($18) " is not a number")
    scale = present ? $2 : "NaN"
    walk = present ? $8 : "NaN"
    logged = $18 == "" ? "NaN" : $18
    if (present) { track("size", $2); track("speed", $8); sizes++ }
    track("size", $17)
    if ($18 != "") { track("speed", $18); speeds++ }
    print ticks, scale, $17, walk, logged > data
}
END {
    if (failed) exit 2
    if (NR == 0) refuse("line 1", "the file is empty; a trace starts with the header " header)
    if (ticks == 0) refuse("line " NR + 1, "no tick rows after the header")
    printf "ticks=%d\nsizes=%d\nspeeds=%d\n", ticks, sizes, speeds > ranges
    for (series in low) {
        printf "%s_low=%.9g\n%s_high=%.9g\n", series, low[series], series, high[series] > ranges
        printf "%s_nonpositive=%d\n", series, series in nonPositive > ranges
    }
}' "$trace"

size_low=0 size_high=1 speed_low=0 speed_high=1 size_nonpositive=1 speed_nonpositive=1
# shellcheck disable=SC1091
source "$work/ranges"

# The events: checked, then grouped by the tick they follow, one line per group.
: >"$work/groups"
: >"$work/marks.gp"
: >"$work/list.gp"
if [ -n "$events" ]; then
    awk -F, -v file="$events" -v ticks="$ticks" -v groups="$work/groups" "$refusal"'
function cell(column, name) {
    return "line " NR ", column " column " (" name ")"
}
{ sub(/\r$/, "") }
NR == 1 {
    if ($0 != "after_tick,event,count") {
        refuse("line 1", "the header is " shown($0) "; events start with after_tick,event,count")
    }
    next
}
{
    if (NF != 3) refuse("line " NR, NF " cells, an events row has 3")
    if ($1 !~ /^[0-9]+$/) refuse(cell(1, "after_tick"), shown($1) " is not a tick number")
    if ($1 + 0 < at) refuse(cell(1, "after_tick"), "tick " $1 " comes after tick " at)
    if ($1 + 0 > ticks) {
        refuse(cell(1, "after_tick"), "tick " $1 " is past the trace, which ends at tick " ticks)
    }
    if ($2 !~ /^[a-z][-a-z]*( [0-9A-Za-z]+)?$/) {
        refuse(cell(2, "event"), shown($2) " is not an event of the game")
    }
    if ($3 !~ /^[1-9][0-9]*$/) refuse(cell(3, "count"), shown($3) " is not a count")
    if (group != "" && $1 + 0 != at) { print at "\t" group > groups; group = "" }
    at = $1 + 0
    text = $3 == 1 ? $2 : $2 " \303\227" $3
    group = group == "" ? text : group ", " text
}
END {
    if (failed) exit 2
    if (NR == 0) {
        refuse("line 1", "the file is empty; events start with the header after_tick,event,count")
    }
    if (group != "") print at "\t" group > groups
}' "$events"
fi

# The time axis. Each event group is a mark between two ticks; unless --linear, the stretch
# between two marks takes room as the square root of its ticks, so that a few ticks between
# close events stay visible beside hundreds of quiet ones. The axis numbers are ticks.
awk -v ticks="$ticks" -v linear="$linear" -v groups="$work/groups" -v data="$work/xdata" \
    -v marks="$work/marks.gp" -v list="$work/list.gp" -v tics="$work/tics.gp" \
    -v labelled="$work/labelled.gp" -v steps="$work/target" "$gnuplot_text_awk"'
function width(span) { return linear ? span : sqrt(span) }
# The trace rows come in order: the segment found last is where the next search starts.
function place(u) {
    if (u < bound[k]) k = 0
    while (k < n && u > bound[k + 1]) k++
    return pos[k] + (u - bound[k]) / (bound[k + 1] - bound[k]) * (pos[k + 1] - pos[k])
}
function offer(x, label,    i) {
    for (i = 1; i <= labels; i++) if ((x - tic[i]) ^ 2 < (0.035 * total) ^ 2) return
    tic[++labels] = x
    ticText[labels] = label
}
BEGIN {
    shown = 29  # lines of the event list that fit beside the picture
    bound[0] = 0
    while ((getline line < groups) > 0) {
        split(line, part, "\t")
        at[++n] = part[1]
        text[n] = part[2]
        bound[n] = part[1] + 0.5
    }
    bound[n + 1] = ticks + 1
    pos[0] = 0
    for (k = 0; k <= n; k++) pos[k + 1] = pos[k] + width(bound[k + 1] - bound[k])
    n++
    total = pos[n]
    printf "set xrange [0:%.6f]\n", total > tics

    for (i = 1; i < n; i++) {
        x = pos[i]
        # Numbers of marks closer than 1.5 % of the axis climb a row, so they stay apart.
        row = (i > 1 && x - lastX < 0.015 * total) ? (row + 1) % 4 : 0
        lastX = x
        printf "set arrow %d from %.6f, graph 0 to %.6f, graph 1 nohead lc rgb \"#9a9a9a\" dt 2 back\n", i, x, x > marks
        printf "set label %d \"%d\" at %.6f, graph %.3f center font \",9\" tc rgb \"#404040\"\n", i, i, x, 1.03 + 0.055 * row > marks
        where = at[i] == 0 ? "before tick 1" : "after tick " at[i]
        entry = sprintf("%2d  %s: %s", i, where, text[i])
        if (length(entry) > 72) entry = substr(entry, 1, 69) "..."
        if (i <= shown) {
            printf "set label %d %s at screen 0.745, screen %.4f left font \",10\"\n", 100 + i, gnuplotText(entry), 0.745 - 0.0225 * (i - 1) > list
        }
    }
    if (n > 1) print "set label 100 \"events (marks in both panels):\" at screen 0.745, screen 0.78 left font \",11\"" > list
    if (n - 1 > shown) {
        printf "set label 199 \"... and %d more\" at screen 0.745, screen %.4f left font \",10\"\n", n - 1 - shown, 0.745 - 0.0225 * shown > list
    }

    # Axis numbers: the ticks events follow, the last tick, then round numbers between.
    for (i = 1; i < n; i++) if (at[i] > 0) offer(place(at[i]), at[i])
    offer(place(ticks), ticks)
    offer(place(0), 0)
    step = 1
    while (step * 8 < ticks) step *= (step ~ /^2/ ? 2.5 : 2)
    for (t = step; t < ticks; t += step) offer(place(t), t)
    line = ""
    bare = ""
    for (i = 1; i <= labels; i++) {
        line = line (i > 1 ? ", " : "") sprintf("\"%d\" %.6f", ticText[i], tic[i])
        bare = bare (i > 1 ? ", " : "") sprintf("\"\" %.6f", tic[i])
    }
    print "set xtics (" bare ")" > tics
    print "set xtics (" line ")" > labelled
    k = 0
}
{
    # The target changes between ticks: its step stands on the mark of the keys that moved it.
    if (NR > 1 && $3 != target) printf "%.6f %s\n%.6f %s\n", place($1 - 0.5), target, place($1 - 0.5), $3 > steps
    target = $3
    $1 = sprintf("%.6f", place($1))
    print > data
    print $1, $3 > steps
}' FS=" " OFS=" " "$work/data"

# A range of more than a factor of 20 reads better on a log scale, which needs positive
# values; either way the curves keep a little room from the frame.
axis() {  # axis LOW HIGH NONPOSITIVE
    awk -v low="$1" -v high="$2" -v nonpositive="$3" 'BEGIN {
        if (!nonpositive && high > 20 * low) {
            low /= 1.4
            high *= 1.4
            printf "set logscale y\nset yrange [%.9g:%.9g]\n", low, high
            # Numbered at 1, 2 and 5 times the powers of ten.
            tics = ""
            for (power = int(log(low) / log(10)) - 1; 10 ^ power <= high; power++) {
                for (m = 1; m <= 5; m += (m == 1 ? 1 : 3)) {
                    v = m * 10 ^ power
                    if (v >= low && v <= high) tics = tics (tics == "" ? "" : ", ") sprintf("\"%g\" %g", v, v)
                }
            }
            print "set ytics (" tics ")"
            exit
        }
        pad = high > low ? (high - low) * 0.06 : (high != 0 ? (high < 0 ? -high : high) * 0.1 : 1)
        printf "unset logscale y\nset yrange [%.9g:%.9g]\nset ytics autofreq\n", low - pad, high + pad
    }'
}
xlabel="tick"
if [ "$linear" = 0 ] && [ -s "$work/groups" ]; then
    xlabel="tick (between two marks the ticks take room as the square root of their number; --linear draws them evenly)"
fi

# The target is drawn over the size, so that both show.
size_plot="'$work/target' using 1:2 with lines lw 2 dt 2 lc rgb '#d95f02' title 'target (from the keys pressed)'"
if [ "$sizes" -gt 0 ]; then
    size_plot="'$work/xdata' using 1:2 with linespoints lw 2 pt 7 ps 0.3 lc rgb '#1b9e77' title 'size (actor scale after each tick)', $size_plot"
fi
if [ "$sizes" -gt 0 ] || [ "$speeds" -gt 0 ]; then
    speed_plot="NaN notitle"
    if [ "$sizes" -gt 0 ]; then
        speed_plot="'$work/xdata' using 1:4 with linespoints lw 2 pt 7 ps 0.3 lc rgb '#7570b3' title 'walking speed (f1DC after each tick)'"
    fi
    if [ "$speeds" -gt 0 ]; then
        speed_plot+=", '$work/xdata' using 1:5 with points pt 6 ps 0.8 lw 1.5 lc rgb '#e7298a' title 'logged speed (the velocity its tick began with)'"
    fi
else
    speed_plot="0 notitle lc rgb '#ffffff'"
fi

cat >"$work/plot.gp" <<EOF
set terminal pngcairo size 1600,1000 font "DejaVu Sans,11" noenhanced
set encoding utf8
set output "$work/picture.png"
set datafile separator whitespace
set multiplot title $(gnuplot_text "$title")
set lmargin at screen 0.07
set rmargin at screen 0.72
$(cat "$work/tics.gp")
set grid xtics ytics lc rgb "#e0e0e0"
# The keys stand beside the panels, above the event list, where they hide no curve.
set key left top Left reverse samplen 3 width 2

set tmargin at screen 0.86
set bmargin at screen 0.53
set key at screen 0.74, screen 0.9
set ylabel "size"
$(axis "$size_low" "$size_high" "$size_nonpositive")
$(cat "$work/marks.gp")
plot $size_plot

unset label
set tmargin at screen 0.49
set bmargin at screen 0.08
set key at screen 0.74, screen 0.845
$(cat "$work/labelled.gp")
set xlabel $(gnuplot_text "$xlabel")
set ylabel "speed"
$(axis "$speed_low" "$speed_high" "$speed_nonpositive")
$(cat "$work/list.gp")
plot $speed_plot
unset multiplot
EOF

if ! gnuplot "$work/plot.gp" 2>"$work/gnuplot.err"; then
    cat "$work/gnuplot.err" >&2
    echo "plot-session: gnuplot could not draw the picture" >&2
    exit 1
fi
mv -f "$work/picture.png" "$out"
