#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what the desktop needs:
# both programs, startup.phr where the desktop entry starts the window, the
# entry's paths, the icons, and a MIME database that maps *.phr to our type.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)/usr
trap 'rm -rf "$(dirname "$prefix")"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for program in gabblewit gabblewit-cli; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program missing"
done
entry=$prefix/share/applications/gabblewit.desktop
[ -f "$entry" ] || fail "desktop entry missing"
grep -qx "Exec=\"$prefix/bin/gabblewit\" %f" "$entry" || fail "Exec line: $(grep ^Exec "$entry")"
grep -qx "MimeType=text/x-gabblewit-phrase;" "$entry" || fail "MimeType line"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/32x32/apps/$icon.png" ] || fail "icon $icon missing"
[ -f "$prefix/share/icons/hicolor/32x32/mimetypes/text-x-gabblewit-phrase.png" ] \
    || fail "phrase-file icon missing"
start=$(sed -n 's/^Path=//p' "$entry")
[ "$start" = "$prefix/share/gabblewit" ] || fail "Path=$start"
# Started there without arguments, the tools find the default file.
(cd "$start" && "$prefix/bin/gabblewit-cli" -n 1 >/dev/null) || fail "no startup.phr in $start"

update-mime-database "$prefix/share/mime"
grep -q "text/x-gabblewit-phrase:\*\.phr" "$prefix/share/mime/globs2" || fail "*.phr not in globs2"
desktop-file-validate "$entry" || fail "desktop entry invalid"

# The .deb holds the same files under /usr, with its library dependencies.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$(dirname "$prefix")/deb" >/dev/null
deb=$(ls "$(dirname "$prefix")"/deb/gabblewit_*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/gabblewit ./usr/bin/gabblewit-cli ./usr/share/gabblewit/startup.phr \
         ./usr/share/applications/gabblewit.desktop ./usr/share/mime/packages/gabblewit-phrase.xml \
         ./usr/share/icons/hicolor/32x32/apps/gabblewit.png; do
    grep -qx "$f" <<<"$files" || fail "$f not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6widgets6 <<<"$depends" && grep -q qt6-qpa-plugins <<<"$depends" \
    || fail "Depends: $depends"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/gabblewit.desktop \
    | grep -qx "Path=/usr/share/gabblewit" || fail "the package's desktop entry"
echo "installed, packaged and checked"
