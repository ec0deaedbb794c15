# SPDX-License-Identifier: MIT
# Turns CHANGELOG.md into the Debian changelog format that dpkg and lintian read:
#   awk -v package=NAME -v maintainer='NAME <ADDRESS>' -f debian-changelog.awk CHANGELOG.md CHANGELOG.md
# (the file twice: the first pass counts the releases of each day). "## VERSION — YYYY-MM-DD"
# starts an entry, "### heading" a group, "- text" an item; lines that go on an item are joined,
# and everything is wrapped to 79 columns. CHANGELOG.md gives days only, but each entry must be
# later than the one below it: releases of one day are a minute apart from midnight on.

function flush(    prefix, rest) {
    if (text == "") return
    if (kind == "heading") {
        wrap("  * ", "    ", text)
    } else if (kind == "item") {
        if (grouped) wrap("    - ", "      ", text)
        else wrap("  * ", "    ", text)
    } else {
        if (grouped) wrap("    ", "    ", text)
        else wrap("  ", "  ", text)
    }
    text = ""
}

function wrap(first, more, words,    n, w, i, line, prefix) {
    n = split(words, w, " ")
    line = ""
    prefix = first
    for (i = 1; i <= n; i++) {
        if (line != "" && length(prefix line " " w[i]) > 79) {
            print prefix line
            prefix = more
            line = w[i]
        } else {
            line = line == "" ? w[i] : line " " w[i]
        }
    }
    if (line != "") print prefix line
}

# Day of the week of a Gregorian date (Sakamoto's method).
function weekday(y, m, d,    t) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
    if (m < 3) y -= 1
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + t[m] + d) % 7
}

function close_entry() {
    flush()
    if (version == "") return
    print ""
    print " -- " maintainer "  " stamp
    print ""
    version = ""
}

BEGIN {
    split("Sun Mon Tue Wed Thu Fri Sat", days, " ")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
}

NR == FNR {
    if (/^## /) releases[$NF]++
    next
}

/^## / {
    close_entry()
    version = $2
    date = $NF
    if (date !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
        print "CHANGELOG.md: no date in the heading of " version > "/dev/stderr"
        failed = 1
        exit 1
    }
    y = substr(date, 1, 4) + 0; m = substr(date, 6, 2) + 0; d = substr(date, 9, 2) + 0
    minute = --releases[date]
    stamp = sprintf("%s, %02d %s %04d %02d:%02d:00 +0000", days[weekday(y, m, d) + 1], d, months[m], y,
                    int(minute / 60), minute % 60)
    print package " (" version ") unstable; urgency=medium"
    print ""
    grouped = 0
    next
}

version == "" { next }

/^### / {
    flush()
    kind = "heading"; text = substr($0, 5); grouped = 1
    flush()
    next
}

/^- / {
    flush()
    kind = "item"; text = substr($0, 3)
    next
}

/^[ \t]*$/ { flush(); next }

{
    line = $0
    sub(/^[ \t]+/, "", line)
    if (text == "") { kind = "text"; text = line } else text = text " " line
}

END {
    if (!failed) close_entry()
}
