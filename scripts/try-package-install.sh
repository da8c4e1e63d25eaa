#!/usr/bin/env bash
# Installs the Debian package for real on this machine (as root), checks it as a user's host
# would see it, and removes it again:
#   - apt installs the .deb, pulling in only Debian's own packages;
#   - lv2info finds the LV2 by its URI in /usr/lib/lv2, with no LV2_PATH set;
#   - Ardour's headless check (scripts/check-ardour-session.sh) loads the installed bundles;
#   - apt remove leaves none of the package's files behind.
# The package is made first if the build folder (the first argument, default build) has none.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$(realpath "${1:-build}")"
version="$(sed -n 's/^project (TavikSorn VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
package="$build/tavik-sorn_${version}_amd64.deb"
uri="https://tavik.audio/plugins/sorn"

[ "$(id -u)" = "0" ] || { echo "Run as root: it installs a package." >&2; exit 1; }
[ -f "$package" ] || (cd "$build" && cpack -G DEB)

if dpkg-query -W -f='${Status}' tavik-sorn 2> /dev/null | grep -q "install ok installed"; then
    echo "tavik-sorn is installed already: remove it first." >&2
    exit 1
fi

echo "== apt install $package"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y "$package"
files="$(dpkg -L tavik-sorn)"

echo "== lv2info $uri"
env -u LV2_PATH lv2info "$uri" | head -5

echo "== Ardour's headless check against the installed bundles"
bash scripts/check-ardour-session.sh "/usr/lib/vst3/Tavik Sorn.vst3" "/usr/lib/lv2/Tavik Sorn.lv2" "$uri" "$(mktemp -d)/ardour"

echo "== apt remove tavik-sorn"
apt-get remove -y tavik-sorn
left=0

while IFS= read -r path; do
    # Folders the system shares (/usr/share/icons, say) stay; anything of the package's own goes.
    if [ -f "$path" ] || [ -L "$path" ] || { [ -d "$path" ] && [[ "$path" == *"Tavik Sorn"* || "$path" == */tavik-sorn ]]; }; then
        echo "left behind: $path" >&2
        left=1
    fi
done <<< "$files"

[ "$left" = "0" ] || exit 1
echo "Installed, checked and removed: nothing of the package is left."
