#!/usr/bin/env bash
# scripts/install-plugins.sh run by root under sudo installs into the home of the user who
# asked, owned by that user, and leaves root's own plug-in folders alone. Needs root and a
# plain build's bundles (the build folder is the first argument); skipped (77) otherwise.
set -euo pipefail
build="$(realpath "${1:-build}")"
cd "$(dirname "$0")/.."

[ "$(id -u)" = "0" ] || { echo "needs root to make a user"; exit 77; }
[ -d "$build/TavikSorn_artefacts/Release/VST3/Tavik Sorn.vst3" ] || { echo "needs the plain build's bundles"; exit 77; }

user="tavik-test-$$"
useradd --create-home --shell /bin/false "$user"
trap 'userdel --remove "$user" 2> /dev/null || true' EXIT
home="$(getent passwd "$user" | cut -d: -f6)"

rootVst3Before="$(stat -c %Y /root/.vst3 2> /dev/null || echo none)"
rootLv2Before="$(stat -c %Y /root/.lv2 2> /dev/null || echo none)"

output="$(SUDO_USER="$user" HOME=/root TAVIK_BUILD_DIR="$build" bash scripts/install-plugins.sh --no-build)"
echo "$output"

status=0

for bundle in "$home/.vst3/Tavik Sorn.vst3" "$home/.lv2/Tavik Sorn.lv2"; do
    if [ ! -d "$bundle" ]; then
        echo "FAILED: $bundle was not installed" >&2
        status=1
        continue
    fi

    echo "$output" | grep -qF "Installed $bundle (for $user)" || { echo "FAILED: the script did not say where it put $bundle" >&2; status=1; }

    if find "$bundle" "$(dirname "$bundle")" ! -user "$user" | grep -q .; then
        echo "FAILED: files of $bundle do not belong to $user" >&2
        status=1
    fi
done

[ "$(stat -c %Y /root/.vst3 2> /dev/null || echo none)" = "$rootVst3Before" ] || { echo "FAILED: root's ~/.vst3 changed" >&2; status=1; }
[ "$(stat -c %Y /root/.lv2 2> /dev/null || echo none)" = "$rootLv2Before" ] || { echo "FAILED: root's ~/.lv2 changed" >&2; status=1; }

exit "$status"
