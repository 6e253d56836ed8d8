# Shell functions shared by tools/get-flac-source and tools/build-windows:
# a Debian source package fetched through a private apt state in a folder
# of the project's own (its list of sources, its package lists, its cache),
# from the Debian archive this machine's apt already uses and checked
# against the machine's keyring, without locking. Nothing under /etc is
# written, nothing is installed, root is not needed. Every message goes to
# standard error. Sourced, never run.

me=$(basename "$0")
fail() { echo "$me: $*" >&2; exit 1; }

# The main Debian archive of this machine's apt configuration, as
# "URI signed-by" (signed-by empty where the entry names no keyring): the
# first entry, one-line or deb822, with type deb, a suite without a dash
# (not -updates or -security) and the component main.
system_archive() {
    local list parts f found=
    eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
    for f in "$list" "$parts"*.list "$parts"*.sources; do
        [ -f "$f" ] && [ -r "$f" ] || continue
        found=$(case $f in
        *.sources)
            awk 'BEGIN { RS = ""; FS = "\n" }
                 { types = uris = suites = comps = key = ""
                   for (i = 1; i <= NF; i++) {
                       line = $i
                       if (line ~ /^[[:space:]]*#/) continue
                       name = tolower(line); sub(/:.*/, "", name)
                       value = line; sub(/^[^:]*:[[:space:]]*/, "", value)
                       if (name == "types") types = " " value " "
                       else if (name == "uris") uris = value
                       else if (name == "suites") suites = " " value " "
                       else if (name == "components") comps = " " value " "
                       else if (name == "signed-by") key = value
                       else if (name == "enabled" && tolower(value) == "no") types = ""
                   }
                   split(uris, u, /[[:space:]]+/)
                   if (types ~ / deb / && comps ~ / main / && suites ~ / [^- ]+ /) { print u[1], key; exit }
                 }' "$f"
            ;;
        *)
            # deb [options] URI suite components...
            awk '$1 == "deb" {
                     key = ""; i = 2
                     if ($i ~ /^\[/) {
                         for (; ; i++) {
                             if (match($i, /signed-by=[^] ]*/)) key = substr($i, RSTART + 10, RLENGTH - 10)
                             if ($i ~ /\]$/) break
                         }
                         i++
                     }
                     main = 0
                     for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
                     if ($(i + 1) !~ /-/ && main) { print $i, key; exit }
                 }' "$f"
            ;;
        esac)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
    done
}

# apt with the private state in FOLDER: the list of sources written there,
# no other list read, lists and cache there, no lock taken. As root, apt's
# download user would not reach a folder of root's own: apt then fetches
# as root, which it would otherwise warn about.
private_apt() { # folder apt-get-arguments...
    local dir=$1
    shift
    local sandbox=()
    [ "$(id -u)" != 0 ] || sandbox=(-o APT::Sandbox::User=root)
    apt-get -q -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1 \
        "${sandbox[@]}" "$@"
}

# Fetches source package PACKAGE at VERSION from SUITE of this machine's
# Debian archive into FOLDER and unpacks it with tar (through CMake, whose
# tar reads .xz and .bz2 where the system lacks xz and bzip2) as
# FOLDER/PACKAGE-UPSTREAM (in a UTF-8 locale whatever the caller's: libarchive
# refuses a non-ASCII name in the C locale): the upstream tarball, Debian's folder beside it
# in debian/, and, with "patched", Debian's patches applied with patch(1).
# The tarballs are checked against the .dsc's SHA-256 sums (apt checks the
# .dsc against the archive's signed Sources index). Prints the tree's path.
fetch_source() { # folder suite package version [patched]
    local sources=$1 suite=$2 package=$3 version=$4 patched=${5:-}
    local upstream=${version%-*}
    upstream=${upstream#*:}
    local tree=$sources/$package-$upstream
    # A tree unpacked before (by this function, or by dpkg-source) is kept.
    if [ -f "$tree/debian/changelog" ] && head -n 1 "$tree/debian/changelog" | grep -qF "($version)"; then
        echo "$tree"
        return 0
    fi
    [ ! -e "$tree" ] || fail "$tree is there but is not $package $version: remove it or name another folder"
    command -v apt-get >/dev/null || fail "no apt-get here: $package $version comes from Debian's archive"
    command -v cmake >/dev/null || fail "cmake is not installed (Debian: apt-get install cmake)"
    if [ "$patched" = patched ] && ! command -v patch >/dev/null; then
        fail "patch is not installed, which applies Debian's patches to $package (Debian: apt-get install patch)"
    fi
    local archive uri key
    archive=$(system_archive)
    [ -n "$archive" ] || fail "no Debian archive (type deb, component main) in this machine's apt configuration"
    read -r uri key <<<"$archive"
    local state=$sources/apt-$suite
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" || fail "cannot make $state"
    if [ -n "$key" ]; then
        echo "deb-src [signed-by=$key] $uri $suite main" >"$state/sources.list"
    else
        echo "deb-src $uri $suite main" >"$state/sources.list"
    fi || fail "cannot write $state/sources.list"
    echo "$me: $package $version from $uri $suite, through the private apt state in $state" >&2
    private_apt "$state" update >&2 || fail "apt could not read $suite's source list from $uri"
    local download=$sources/download
    mkdir -p "$download" || fail "cannot make $download"
    (cd "$download" && private_apt "$state" source --download-only --only-source "$package=$version") >&2 ||
        fail "apt could not fetch the source package $package $version"
    # The package lists (some 50 MB a suite) are read afresh for each fetch.
    rm -rf "$state"

    local dsc=$download/${package}_${version#*:}.dsc
    [ -f "$dsc" ] || fail "no $dsc after the download"
    # Checksums-Sha256: lines " SUM SIZE NAME" up to the next field.
    local sums
    sums=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc")
    [ -n "$sums" ] || fail "no SHA-256 sums in $dsc"
    (cd "$download" && sha256sum --quiet -c - <<<"$sums") >&2 || fail "a tarball of $package does not match $dsc"

    local orig debian work
    orig=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.orig\.tar\./ { print $3 }' "$dsc")
    debian=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.debian\.tar\./ { print $3 }' "$dsc")
    [ -n "$orig" ] && [ -n "$debian" ] && [ "$(wc -l <<<"$orig")" = 1 ] ||
        fail "$dsc does not name one .orig and one .debian tarball"
    work=$sources/.unpack-$package.$$
    rm -rf "$work"
    mkdir -p "$work" || fail "cannot make $work"
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && LC_ALL=C.UTF-8 cmake -E tar xf "$download/$orig") >&2 || fail "cannot unpack $orig"
    local top
    top=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
    [ -n "$top" ] && [ "$(wc -l <<<"$top")" = 1 ] || fail "$orig does not hold one folder"
    (cd "$top" && rm -rf debian && LC_ALL=C.UTF-8 cmake -E tar xf "$download/$debian") >&2 || fail "cannot unpack $debian"
    if [ "$patched" = patched ] && [ -s "$top/debian/patches/series" ]; then
        local p
        while read -r p _; do
            case $p in '' | '#'*) continue ;; esac
            echo "$me: applying Debian's $p" >&2
            patch -d "$top" -p1 -s -N <"$top/debian/patches/$p" >&2 || fail "Debian's patch $p does not apply to $package"
        done <"$top/debian/patches/series"
    fi
    mv "$top" "$tree" || fail "cannot move the tree to $tree"
    rm -rf "$work"
    trap - EXIT
    echo "$me: $package $version unpacked in $tree" >&2
    echo "$tree"
}
