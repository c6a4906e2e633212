#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what the desktop and
# Debian need: every installed file in its place, the desktop entry, the
# AppStream metadata, the manual pages, the bash completion, the icons
# against their drawing, a MIME database that maps *.phr to our type; then
# the .deb, and lintian on it when lintian is there.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
prefix=$work/usr
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- the installed tree ------------------------------------------------------
metainfo=share/metainfo/org.example.gabblewit.metainfo.xml
pages=(share/man/man1/gabblewit.1.gz share/man/man1/gabblewit-cli.1.gz share/man/man5/gabblewit-phrase.5.gz)
installed=(
    bin/gabblewit bin/gabblewit-cli share/gabblewit/startup.phr
    share/applications/gabblewit.desktop share/mime/packages/gabblewit-phrase.xml "$metainfo"
    "${pages[@]}"
    share/bash-completion/completions/gabblewit-cli share/zsh/vendor-completions/_gabblewit-cli
    share/doc/gabblewit/copyright share/doc/gabblewit/changelog.gz share/doc/gabblewit/README.md
)
for f in "${installed[@]}"; do
    [ -f "$prefix/$f" ] || fail "$f missing"
done
for program in gabblewit gabblewit-cli; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program not executable"
done
# Every icon at every size, and the same pixels as their drawing.
python3 "$source_dir/res/icons/draw_icons.py" --check "$prefix/share/icons" hicolor/ || fail "icons"

# ---- the desktop entry and the MIME type --------------------------------------
entry=$prefix/share/applications/gabblewit.desktop
grep -qx "Exec=gabblewit %f" "$entry" || fail "Exec line: $(grep ^Exec "$entry")"
grep -qx "MimeType=text/x-gabblewit-phrase;" "$entry" || fail "MimeType line"
grep -q "^Keywords=.\+;$" "$entry" || fail "no Keywords line"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "icon $icon missing"
start=$(sed -n 's/^Path=//p' "$entry")
[ "$start" = "$prefix/share/gabblewit" ] || fail "Path=$start"
# Started there without arguments, the tools find the default file.
(cd "$start" && "$prefix/bin/gabblewit-cli" -n 1 >/dev/null) || fail "no startup.phr in $start"
desktop-file-validate "$entry" || fail "desktop entry invalid"
update-mime-database "$prefix/share/mime"
grep -q "text/x-gabblewit-phrase:\*\.phr" "$prefix/share/mime/globs2" || fail "*.phr not in globs2"

# ---- AppStream -----------------------------------------------------------------
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$prefix/$metainfo" >/dev/null || appstreamcli validate --no-net "$prefix/$metainfo" \
        || fail "AppStream metadata invalid"
    grep -q "<launchable type=\"desktop-id\">gabblewit.desktop</launchable>" "$prefix/$metainfo" || fail "launchable"
    grep -q "<mediatype>text/x-gabblewit-phrase</mediatype>" "$prefix/$metainfo" || fail "provided MIME type"
else
    echo "appstreamcli not installed: AppStream metadata not validated"
fi

# ---- the manual pages ------------------------------------------------------------
for page in "${pages[@]}"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
    warnings=$(zcat "$prefix/$page" | groff -ww -man -Tutf8 -z 2>&1)
    [ -z "$warnings" ] || fail "groff -ww $page: $warnings"
done
# Every option the tool lists in its help has its entry in the page.
cli_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/gabblewit-cli.1.gz" 2>/dev/null | col -b)
options=$("$prefix/bin/gabblewit-cli" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n')
[ -n "$options" ] || fail "no options read from --help"
for option in $options; do
    grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$cli_page" || fail "$option not in gabblewit-cli(1)"
done

# ---- the bash completion ---------------------------------------------------------
mkdir -p "$work/words/folder"
touch "$work/words/a.phr" "$work/words/b.txt"
complete_words() {  # the completions of the command line "$1" (the last word is the one completed)
    (cd "$work/words" && PATH="$prefix/bin:$PATH" bash -c '
        source "$1"
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _gabblewit_cli gabblewit-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/gabblewit-cli" "$1")
}
while IFS='|' read -r line expected; do
    got=$(complete_words "$line")
    [ "$got" = "$expected" ] || fail "completing \"$line\": \"$got\", not \"$expected\""
done <<'EOF'
gabblewit-cli --le|--level
gabblewit-cli --rep|--report
gabblewit-cli -l |0 1 2 3 4 5 6 7 8 9
gabblewit-cli --level 1|1
gabblewit-cli -n |
gabblewit-cli |a.phr folder
gabblewit-cli -n 5 f|folder
EOF

# ---- the .deb ----------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null
deb=$(ls "$work"/deb/gabblewit_*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in "${installed[@]}" share/icons/hicolor/scalable/apps/gabblewit.svg \
         share/icons/hicolor/48x48/mimetypes/text-x-gabblewit-phrase.png; do
    grep -qx "./usr/$f" <<<"$files" || fail "$f not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6widgets6 <<<"$depends" && grep -q qt6-qpa-plugins <<<"$depends" \
    || fail "Depends: $depends"
[ -n "$(dpkg-deb -f "$deb" Homepage)" ] || fail "no Homepage field"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/gabblewit.desktop \
    | grep -qx "Path=/usr/share/gabblewit" || fail "the package's desktop entry"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/gabblewit/changelog.gz | zcat | head -1 \
    | grep -q "^gabblewit ($version) " || fail "the changelog's last entry is not version $version"
if command -v lintian >/dev/null; then
    tags=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || fail "lintian: $tags"
else
    echo "lintian not installed: the package not checked by it"
fi
echo "installed, packaged and checked"
