# Shell functions shared by tools/build-windows and tools/get-flac-source:
# deb-src entries for the Debian archive this machine already uses, read
# from its own apt configuration. Sourced, never run.

# With no argument, each deb822 stanza whose Types has deb and lacks
# deb-src, again with Types: deb-src (the same suites). With a suite name,
# only the stanzas of the main archive (a suite without a dash, not
# -updates or -security), with that one suite in place of theirs.
source_stanzas() { # [suite]
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="${1:-}" 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|\n|$)/ && !/(^|\n)Types:[^\n]*deb-src/ {
                 if (suite != "") {
                     if (!match($0, /(^|\n)Suites:[[:space:]]*[^-[:space:]]+([[:space:]]|$)/)) next
                     sub(/(^|\n)Suites:[^\n]*/, "\nSuites: " suite)
                 }
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done
}

# The one-line form: each deb line again as deb-src; with a suite name,
# only the main archive's lines, with that suite.
source_lines() { # [suite]
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        if [ -z "${1:-}" ]; then
            sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f"
        else
            # deb [options] URI suite components...
            awk -v suite="$1" '$1 == "deb" {
                     i = 2
                     if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                     if ($(i + 1) ~ /-/) next
                     $1 = "deb-src"; $(i + 1) = suite; print }' "$f"
        fi
    done
}

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Writes the entries to /etc/apt/sources.list.d/<name>.sources and .list
# and updates apt's lists; fails where the machine names no Debian archive.
add_source_entries() { # name [suite]
    local stanzas lines
    stanzas=$(source_stanzas "${2:-}")
    lines=$(source_lines "${2:-}")
    [ -n "$stanzas$lines" ] || { echo "$(basename "$0"): no Debian archive found in /etc/apt" >&2; return 1; }
    if [ -n "$stanzas" ]; then
        printf '%s\n' "$stanzas" | as_root tee "/etc/apt/sources.list.d/$1.sources" >/dev/null
    fi
    if [ -n "$lines" ]; then
        printf '%s\n' "$lines" | as_root tee "/etc/apt/sources.list.d/$1.list" >/dev/null
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update
}
