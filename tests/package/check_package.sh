#!/usr/bin/env bash
# check_package.sh BUILD VERSION
#
# Packs the built tree BUILD with its CPackConfig.cmake into a temporary folder, then checks the
# .deb: its control fields and computed Depends, that every installed file is there (the two
# programs, the desktop entry and the icon and program it names, the icon at each hicolor size
# as a PNG of that size, the software centres' entry, the manual pages, the bash completion, the
# systemd user units, not enabled, the copyright and the changelog), that Debian's own checkers
# accept the package, the desktop entry and the software centres' entry, that systemd-analyze
# accepts the units with the package's own program, that both manual pages format without
# warnings and the command line's documents every option, settings key and exit status its
# --help names, and that the extracted command line runs. Nothing is installed on the machine.
set -euo pipefail
build=$1
version=$2
# shellcheck source=tests/package/check_support.sh
source "$(dirname "$0")/check_support.sh"

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not make the package"
    exit 1
fi
debs=("$work"/out/karaoke-downloader_"$version"_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    ls -l "$work/out"
    echo "FAIL: expected one karaoke-downloader_${version}_*.deb"
    exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
    local value
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$1 is '$value', expected '$2'"
}
expect_field Package karaoke-downloader
expect_field Version "$version"
expect_field Section sound
expect_field Architecture "$(dpkg --print-architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Depends as dpkg-shlibdeps computed it from the libraries the programs link.
depends=$(field Depends)
echo "Depends: $depends"
tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//' >"$work/depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libcurl4 libduktape207 libpcre2-16-0 \
    libtag1v5 libc6 libstdc++6; do
    grep -qxF -- "$library" "$work/depends" ||
        fail "Depends lacks $library: no program in the package links it"
done

# Contents: path and mode of every entry.
dpkg-deb --contents "$deb" | awk '{print $1, $NF}' >"$work/contents"
expect_entry() {
    grep -qxF -- "$1 ./$2" "$work/contents" || fail "the package has no $2 with mode $1"
}
expect_entry -rwxr-xr-x usr/bin/karaoke-downloader
expect_entry -rwxr-xr-x usr/bin/karaoke-downloader-cli
expect_entry -rw-r--r-- usr/share/applications/karaoke-downloader.desktop
expect_entry -rw-r--r-- usr/share/man/man1/karaoke-downloader-cli.1.gz
expect_entry -rw-r--r-- usr/share/man/man1/karaoke-downloader.1.gz
expect_entry -rw-r--r-- usr/share/metainfo/io.github.karaoke_downloader.metainfo.xml
expect_entry -rw-r--r-- usr/share/bash-completion/completions/karaoke-downloader-cli
expect_entry -rw-r--r-- usr/lib/systemd/user/karaoke-downloader-sync.service
expect_entry -rw-r--r-- usr/lib/systemd/user/karaoke-downloader-sync.timer
# The timer stays off until the user enables it: no unit is linked into a target's wants.
grep -E '\.wants/|\.requires/' "$work/contents" && fail "the package enables a systemd unit"
expect_entry -rw-r--r-- usr/share/doc/karaoke-downloader/copyright
expect_entry -rw-r--r-- usr/share/doc/karaoke-downloader/changelog.gz
sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do
    expect_entry -rw-r--r-- "usr/share/icons/hicolor/${size}x${size}/apps/karaoke-downloader.png"
done

dpkg-deb --extract "$deb" "$work/root"
root=$work/root

# The icons: PNG files whose header gives the size of their folder.
for size in "${sizes[@]}"; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/karaoke-downloader.png"
    [ -f "$png" ] || continue
    signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$signature" = 89504e470d0a1a0a ] || fail "$size: not a PNG file"
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8}')
    [ "$width $height" = "$size $size" ] || fail "${size}x${size} icon is ${width}x${height}"
done

# The desktop entry: the keys a menu needs, naming a program and an icon the package holds.
desktop="$root/usr/share/applications/karaoke-downloader.desktop"
if [ -f "$desktop" ]; then
    [ "$(head -n1 "$desktop")" = "[Desktop Entry]" ] || fail "desktop entry: no [Desktop Entry]"
    for line in Type=Application Exec=karaoke-downloader Icon=karaoke-downloader \
        Terminal=false "Categories=AudioVideo;Audio;Network;"; do
        grep -qxF "$line" "$desktop" || fail "desktop entry: no line $line"
    done
    for key in 'Name' 'Name\[zh_CN\]' 'Comment'; do
        grep -Eq "^$key=.+" "$desktop" || fail "desktop entry: no $key"
    done
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$root/usr/bin/$exec_program" ] || fail "desktop entry: Exec names no program in usr/bin"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] ||
        fail "desktop entry: Icon names no icon in the hicolor theme"
fi

# The programs: nothing points into the build tree, and the command line runs.
for program in karaoke-downloader karaoke-downloader-cli; do
    [ -f "$root/usr/bin/$program" ] || continue
    if readelf -d "$root/usr/bin/$program" | grep -Eq 'RPATH|RUNPATH'; then
        fail "$program carries a library search path"
    fi
done
cli="$root/usr/bin/karaoke-downloader-cli"
if [ -x "$cli" ]; then
    shown=$("$cli" --version) || fail "karaoke-downloader-cli --version exited with $?"
    [ "$shown" = "karaoke-downloader-cli $version" ] ||
        fail "karaoke-downloader-cli --version said '$shown'"
    "$cli" --help >"$work/help" || fail "karaoke-downloader-cli --help exited with $?"
    bash "$(dirname "$0")/check_units.sh" "$root/usr/lib/systemd/user" "$cli" ||
        fail "the package's systemd user units do not verify with its program"
fi

# Debian's checkers: lintian on the package (informational tags aside), the desktop entry and
# the software centres' entry, which must launch the desktop entry the package holds.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian reported errors or warnings"
fi
desktop-file-validate "$root/usr/share/applications/karaoke-downloader.desktop" ||
    fail "desktop-file-validate rejected the desktop entry"
metainfo="$root/usr/share/metainfo/io.github.karaoke_downloader.metainfo.xml"
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 || {
        cat "$work/appstream.log"
        fail "appstreamcli rejected the software centres' entry"
    }
    grep -qE '^[EWI]: ' "$work/appstream.log" && {
        cat "$work/appstream.log"
        fail "appstreamcli had remarks on the software centres' entry"
    }
    grep -qF '<launchable type="desktop-id">karaoke-downloader.desktop</launchable>' "$metainfo" ||
        fail "the software centres' entry launches no desktop entry the package holds"
    grep -qF "<release version=\"$version\"" "$metainfo" ||
        fail "the software centres' entry lacks the release $version"
fi
[ "$(gzip -dc "$root/usr/share/doc/karaoke-downloader/changelog.gz" | head -n1)" = \
    "karaoke-downloader ($version) unstable; urgency=medium" ] ||
    fail "the changelog's first entry is not the version $version"

# The manual pages: gzip, each formats without a warning; the command line's says all that its
# --help names.
for name in karaoke-downloader karaoke-downloader-cli; do
    man="$root/usr/share/man/man1/$name.1.gz"
    [ -f "$man" ] || continue
    gzip -dc "$man" >"$work/$name.1" || fail "the manual page $name.1 is no gzip file"
    title=$(tr '[:lower:]' '[:upper:]' <<<"$name")
    grep -q "^\.TH $title 1 .*$version" "$work/$name.1" ||
        fail "the manual page $name.1's title line lacks the name, section 1 or the version $version"
    LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$work/$name.1" 2>"$work/groff.log" ||
        fail "groff could not format the manual page $name.1"
    if [ -s "$work/groff.log" ]; then
        cat "$work/groff.log"
        fail "groff warned about the manual page $name.1"
    fi
done
if [ -f "$work/karaoke-downloader-cli.1" ]; then
    cp "$work/karaoke-downloader-cli.1" "$work/page.1"
    if [ -f "$work/help" ]; then
        # Roff writes a minus as \-.
        sed 's/\\-/-/g' "$work/page.1" >"$work/page.txt"
        for option in $(grep -oE -- '--[a-z][a-z-]*' "$work/help" | sort -u); do
            grep -qF -- "$option" "$work/page.txt" || fail "the manual page lacks $option"
        done
        # The keys --help lists "（键：a、b、...）", and the one the programs write themselves.
        keys=$(tr -d '\n ' <"$work/help" | LC_ALL=C.UTF-8 grep -oE '（键：[^）]*）' | sed 's/^（键：//; s/）$//')
        for key in $(sed 's/、/\n/g' <<<"$keys") last_uid; do
            grep -qE "^\.B[IR]? $key=" "$work/page.1" || fail "the manual page lacks the key $key"
        done
        for status in $(sed -n '/^退出状态：/,$p' "$work/help" | grep -oE '^ +[0-9]+|为 [0-9]+' |
            grep -oE '[0-9]+'); do
            grep -A1 -xF .TP "$work/page.1" | grep -qxF ".B $status" ||
                fail "the manual page lacks the exit status $status"
        done
    fi
fi

finish "the package holds all it should"
