#!/usr/bin/env bash
# Checks the install rules and the Debian package of a plain build (the first argument, default
# build): installs into a temporary /usr and a temporary ~/.local and reads the trees, validates
# the desktop entry and the AppStream metadata, makes the package with CPack and checks its file
# list, its control fields and what lintian says. Installing the package for real is
# scripts/try-package-install.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$(realpath "${1:-build}")"
version="$(sed -n 's/^project (TavikSorn VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail()
{
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# The files a prefix holds after the install, relative to it.
expectedFiles()
{
    cat <<LIST
bin/tavik-sorn
lib/lv2/Tavik Sorn.lv2/libTavik Sorn.so
lib/lv2/Tavik Sorn.lv2/dsp.ttl
lib/lv2/Tavik Sorn.lv2/manifest.ttl
lib/lv2/Tavik Sorn.lv2/ui.ttl
lib/vst3/Tavik Sorn.vst3/Contents/x86_64-linux/Tavik Sorn.so
share/applications/audio.tavik.sorn.desktop
share/doc/tavik-sorn/CHANGELOG.md.gz
share/doc/tavik-sorn/changelog.gz
share/doc/tavik-sorn/copyright
share/icons/hicolor/128x128/apps/audio.tavik.sorn.png
share/icons/hicolor/256x256/apps/audio.tavik.sorn.png
share/icons/hicolor/48x48/apps/audio.tavik.sorn.png
share/icons/hicolor/scalable/apps/audio.tavik.sorn.svg
share/man/man1/tavik-sorn.1.gz
share/metainfo/audio.tavik.sorn.metainfo.xml
LIST
}

checkTree()
{
    local prefix="$1" what="$2"
    local listed
    listed="$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"

    if [ "$listed" != "$(expectedFiles | LC_ALL=C sort)" ]; then
        fail "$what: the installed files differ from the list:"
        diff <(expectedFiles | LC_ALL=C sort) <(echo "$listed") >&2 || true
    fi

    [ -x "$prefix/bin/tavik-sorn" ] || fail "$what: bin/tavik-sorn is not executable"
}

echo "== install into a temporary /usr"
cmake --install "$build" --prefix "$work/usr" --strip > "$work/install.log"
checkTree "$work/usr" "--prefix /usr"

desktop-file-validate "$work/usr/share/applications/audio.tavik.sorn.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/usr/share/metainfo/audio.tavik.sorn.metainfo.xml" || fail "appstreamcli validate"
grep -q "version=\"$version\"" "$work/usr/share/metainfo/audio.tavik.sorn.metainfo.xml" || fail "the AppStream release is not $version"
zcat "$work/usr/share/man/man1/tavik-sorn.1.gz" | grep -q "Tavik Sorn $version" || fail "the manual page does not name $version"

for binary in "$work/usr/bin/tavik-sorn" "$work/usr/lib/vst3/Tavik Sorn.vst3/Contents/x86_64-linux/Tavik Sorn.so" "$work/usr/lib/lv2/Tavik Sorn.lv2/libTavik Sorn.so"; do
    file "$binary" | grep -q "stripped" && ! file "$binary" | grep -q "not stripped" || fail "$binary is not stripped"
done

echo "== install for one user, into a temporary ~/.local"
cmake --install "$build" --prefix "$work/home/.local" > "$work/install-user.log"
checkTree "$work/home/.local" "--prefix ~/.local"

echo "== the Debian package"
(cd "$build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log" >&2; fail "cpack"; }
package="$build/tavik-sorn_${version}_amd64.deb"

if [ ! -f "$package" ]; then
    fail "no $package"
else
    field() { dpkg-deb -f "$package" "$1"; }

    [ "$(field Package)" = "tavik-sorn" ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
    [ "$(field Architecture)" = "amd64" ] || fail "Architecture: $(field Architecture)"
    [ "$(field Section)" = "sound" ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Installed-Size)" ] || fail "no Installed-Size"

    # The libraries the program links, as dpkg-shlibdeps found them (never written by hand), and
    # the X libraries JUCE opens at run time.
    depends="$(field Depends)"
    for library in libc6 libstdc++6 libcurl3-gnutls libmpg123-0 libsamplerate0 librubberband2 libfreetype6 libfontconfig1 libfribidi0 libx11-6; do
        echo "$depends" | grep -q "\b$library\b" || fail "Depends lacks $library: $depends"
    done

    listed="$(dpkg-deb -c "$package" | grep -v '^d' | sed -E 's|^([^ ]+ +){5}\./usr/||' | LC_ALL=C sort)"

    if [ "$listed" != "$(expectedFiles | LC_ALL=C sort)" ]; then
        fail "the package's files differ from the list:"
        diff <(expectedFiles | LC_ALL=C sort) <(echo "$listed") >&2 || true
    fi

    if dpkg-deb -c "$package" | awk '{ print $2 }' | grep -qv '^root/root$'; then
        fail "the package holds files not owned by root"
    fi

    if command -v lintian > /dev/null; then
        lintian --tag-display-limit 0 "$package" 2>&1 | grep -v "^running with root privileges" > "$work/lintian.log" || true
        cat "$work/lintian.log"
        grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi

echo "The install rules and the package $package hold."
