# Draws one chart of the benchmark as SVG on standard output, from
# tab-separated rows. Plain awk, so that it runs wherever bench/run does.
#
#   awk -F'\t' -f bench/chart.awk -v style=bars  -v title=T -v unit=U ROWS
#       rows: GROUP <TAB> SERIES <TAB> VALUE; one block of bars per group,
#       one bar per series, on a logarithmic axis (the tools differ by
#       hundreds of times)
#   awk -F'\t' -f bench/chart.awk -v style=lines -v title=T -v unit=U ROWS
#       rows: SERIES <TAB> X <TAB> VALUE; one line per series over X
#       (the number of CPUs, on a base-2 axis from 1 to 8 or the largest X)
#
# -v note=TEXT adds a line under the title. Values that are not positive
# numbers (a tool that failed, or was not run) are left out.

function esc(s) {
    gsub(/&/, "\\&amp;", s)
    gsub(/</, "\\&lt;", s)
    gsub(/>/, "\\&gt;", s)
    return s
}

# The first index of name in list[1..count], which grows to hold it.
function index_of(list, name, count_name) {
    for (k = 1; k <= counts[count_name]; k++)
        if (list[k] == name) return k
    list[++counts[count_name]] = name
    return counts[count_name]
}

function log10(v) { return log(v) / log(10) }

# A value as a short label: 3 significant digits at most.
function short(v) {
    if (v >= 100) return sprintf("%.0f", v)
    if (v >= 10) return sprintf("%.1f", v)
    return sprintf("%.2f", v)
}

function text(x, y, s, anchor, size, extra) {
    printf "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\" font-size=\"%d\"%s>%s</text>\n", \
        x, y, anchor, size, extra, esc(s)
}

function line(x1, y1, x2, y2, colour, extra) {
    printf "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"%s/>\n", \
        x1, y1, x2, y2, colour, extra
}

function header(width, height) {
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\">\n", \
        width, height, width, height
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    text(16, 24, title, "start", 16, " font-weight=\"bold\"")
    if (note != "") text(16, 42, note, "start", 11, " fill=\"#555\"")
}

# The copy floor is grey in every chart, the tools take the other colours.
function colour_of(s) { return series[s] ~ /floor/ ? "#9e9e9e" : colour[(s - 1) % 8] }

function legend(y) {
    x = left
    for (s = 1; s <= counts["series"]; s++) {
        printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" fill=\"%s\"/>\n", x, y - 10, colour_of(s)
        text(x + 16, y, series[s], "start", 12, "")
        x += 24 + 7 * length(series[s])
    }
}

BEGIN {
    split("#1f77b4 #ff7f0e #2ca02c #d62728 #9467bd #8c564b #e377c2 #17becf", c, " ")
    for (i = 1; i <= 8; i++) colour[i - 1] = c[i]
    counts["group"] = 0
    counts["series"] = 0
}

NF >= 3 && $3 + 0 > 0 {
    if (style == "bars") {
        g = index_of(groups, $1, "group")
        s = index_of(series, $2, "series")
    } else {
        s = index_of(series, $1, "series")
        g = $2 + 0
        if (g > largest_x) largest_x = g
    }
    value[g, s] = $3 + 0
    seen[g, s] = 1
    if (!any || $3 + 0 > top) top = $3 + 0
    if (!any || $3 + 0 < bottom) bottom = $3 + 0
    any = 1
}

END {
    if (style == "bars") bars()
    else lines()
}

function bars() {
    left = 130; right = 60; width = 820
    bar = 14; gap = 3; between = 14
    top_y = note != "" ? 84 : 66
    groups_height = 0
    for (g = 1; g <= counts["group"]; g++) {
        n = 0
        for (s = 1; s <= counts["series"]; s++) if (seen[g, s]) n++
        groups_height += n * (bar + gap) + between
    }
    height = top_y + groups_height + 52
    header(width, height)
    if (!any) {
        text(left, top_y + 20, "nothing measured", "start", 12, "")
        print "</svg>"
        return
    }
    legend(top_y - 12)
    low = int(log10(bottom)); if (10 ^ low > bottom) low--
    high = int(log10(top)); if (10 ^ high < top) high++
    if (high == low) high++
    plot = width - left - right
    axis_y = height - 42
    for (d = low; d <= high; d++) {
        x = left + plot * (d - low) / (high - low)
        line(x, top_y, x, axis_y, "#ccc", "")
        text(x, axis_y + 16, sprintf("%g", 10 ^ d), "middle", 11, "")
        if (d < high)
            for (m = 2; m <= 9; m++) {
                xm = left + plot * (d + log10(m) - low) / (high - low)
                line(xm, top_y, xm, axis_y, "#eee", "")
            }
    }
    y = top_y
    for (g = 1; g <= counts["group"]; g++) {
        start = y
        for (s = 1; s <= counts["series"]; s++) {
            if (!seen[g, s]) continue
            w = plot * (log10(value[g, s]) - low) / (high - low)
            printf "<rect x=\"%d\" y=\"%.1f\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n", \
                left, y, w, bar, colour_of(s)
            text(left + w + 4, y + bar - 3, short(value[g, s]), "start", 11, "")
            y += bar + gap
        }
        text(left - 8, (start + y) / 2 + 4, groups[g], "end", 13, "")
        y += between
    }
    line(left, top_y, left, axis_y, "#333", "")
    text(left + plot, axis_y + 32, unit, "end", 11, "")
    print "</svg>"
}

function lines() {
    left = 70; right = 150; width = 640; height = 380
    # Wide enough for the note, which names the run, at about 6 px a letter.
    if (32 + 6 * length(note) > width) width = 32 + 6 * length(note)
    top_y = note != "" ? 60 : 44
    header(width, height)
    bottom_y = height - 44
    plot_w = width - left - right
    plot_h = bottom_y - top_y
    widest = largest_x > 8 ? largest_x : 8
    span = log(widest) / log(2)
    ceiling = any ? top * 1.15 : 1
    # A round step for the value axis: 1, 2 or 5 times a power of ten.
    raw = ceiling / 5
    step = 10 ^ int(log10(raw))
    if (step * 5 < raw) step *= 5
    else if (step * 2 < raw) step *= 2
    for (v = 0; v <= ceiling; v += step) {
        y = bottom_y - plot_h * v / ceiling
        line(left, y, left + plot_w, y, "#ddd", "")
        text(left - 6, y + 4, sprintf("%g", v), "end", 11, "")
    }
    text(18, top_y + plot_h / 2, unit, "middle", 12, " transform=\"rotate(-90 18 " (top_y + plot_h / 2) ")\"")
    for (x = 1; x <= widest; x *= 2) {
        px = left + plot_w * (log(x) / log(2)) / span
        line(px, top_y, px, bottom_y, "#eee", "")
        text(px, bottom_y + 16, x, "middle", 11, "")
    }
    text(left + plot_w / 2, bottom_y + 34, "CPUs", "middle", 12, "")
    line(left, bottom_y, left + plot_w, bottom_y, "#333", "")
    line(left, top_y, left, bottom_y, "#333", "")
    if (!any) text(left + 10, top_y + 20, "nothing measured", "start", 12, "")
    for (s = 1; s <= counts["series"]; s++) {
        path = ""
        last_y = 0
        for (x = 1; x <= widest; x++) {
            if (!seen[x, s]) continue
            px = left + plot_w * (log(x) / log(2)) / span
            py = bottom_y - plot_h * value[x, s] / ceiling
            path = path (path == "" ? "M" : " L") sprintf("%.1f %.1f", px, py)
            printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>\n", px, py, colour_of(s)
            last_y = py
        }
        if (index(path, "L")) printf "<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"/>\n", path, colour_of(s)
        printf "<rect x=\"%d\" y=\"%.1f\" width=\"12\" height=\"12\" fill=\"%s\"/>\n", left + plot_w + 16, top_y + 18 * (s - 1), colour_of(s)
        text(left + plot_w + 32, top_y + 18 * (s - 1) + 10, series[s], "start", 12, "")
    }
    print "</svg>"
}
