#!/usr/bin/env bash
# Checks the built LV2 bundle's .ttl files against the LV2 schemas with sord_validate (Debian's
# sordi, schemas from lv2-dev), and checks what this project puts into them.
#   scripts/check-lv2-manifest.sh <LV2 bundle> <LV2 URI>
#
# JUCE 7.0.5's generator writes six findings that the project cannot change (listed below); any
# other finding fails the check, and so does a file that does not parse.
set -euo pipefail

bundle="$1"
uri="$2"
schemaRoot="${LV2_SCHEMA_ROOT:-/usr/lib/lv2}"

for tool in sord_validate sordi; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh installs Debian's sordi"; exit 1; }
done

ttlFiles=("$bundle"/*.ttl)
[ -e "${ttlFiles[0]}" ] || { echo "no .ttl files in $bundle"; exit 1; }

# The schemas: every bundle below the root that describes an LV2 vocabulary or ontology (the
# plug-ins installed there are left out).
schemas=()

for manifest in "$schemaRoot"/*.lv2/manifest.ttl; do
    if grep -qE 'lv2:Specification|owl:Ontology' "$manifest"; then
        schemas+=("$(dirname "$manifest")"/*.ttl)
    fi
done

[ "${#schemas[@]}" -gt 0 ] || { echo "no LV2 schemas in $schemaRoot: scripts/install-deps.sh installs lv2-dev"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failed=0

fail()
{
    echo "FAILED: $*"
    failed=1
}

# sord_validate prints a finding on one line, or its triple on the next, indented; blank node
# labels change between runs.
set +e
sord_validate -l "${schemas[@]}" "${ttlFiles[@]}" >"$work/validate.txt" 2>&1
set -e

awk '/^\t/ { line = line $0; next } { if (line != "") print line; line = $0 } END { if (line != "") print line }' "$work/validate.txt" \
    | sed -E 's/\tb[0-9]+/\t_/g' >"$work/findings.txt"

summary="$(grep -E '^Found [0-9]+ errors? among [0-9]+ files \(checked [0-9]+ restrictions\)' "$work/findings.txt" || true)"

if [ -z "$summary" ] || [[ "$summary" =~ \(checked\ 0\ restrictions\) ]]; then
    fail "sord_validate did not check the bundle:"
    cat "$work/validate.txt"
fi

# JUCE 7.0.5's generator (juce_LV2_Client.cpp) writes these:
#  - the plug-in is typed lv2:Plugin only, which LV2 1.18's schema does not make a doap:Project,
#    the domain of doap:maintainer and doap:release;
#  - the UI lists ui:noUserResize among its extension data (it is a feature) and opts:interface
#    among its optional features (it is extension data);
#  - the preset of the one program stores it under <URI:Program>, a property nothing defines.
tab=$'\t'
cat >"$work/known.txt" <<EOF
error: Subject not in domain <http://usefulinc.com/ns/doap#Project>${tab}${uri}${tab}http://usefulinc.com/ns/doap#maintainer${tab}_
error: Subject not in domain <http://usefulinc.com/ns/doap#Project>${tab}${uri}${tab}http://usefulinc.com/ns/doap#release${tab}_
error: Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>${tab}${uri}:UI${tab}http://lv2plug.in/ns/lv2core#extensionData${tab}http://lv2plug.in/ns/extensions/ui#noUserResize
error: Object not in range <http://lv2plug.in/ns/lv2core#Feature>${tab}${uri}:UI${tab}http://lv2plug.in/ns/lv2core#optionalFeature${tab}http://lv2plug.in/ns/ext/options#interface
error: Use of undefined property${tab}_${tab}${uri}:Program${tab}0
error: Property <${uri}:Program> has no label${tab}_${tab}${uri}:Program${tab}0
EOF

grep -vE '^Found [0-9]+ errors? among' "$work/findings.txt" >"$work/reported.txt" || true

while IFS= read -r finding; do
    if grep -qxF -- "$finding" "$work/known.txt"; then
        echo "known (JUCE's generator): $finding"
    else
        fail "sord_validate: $finding"
    fi
done <"$work/reported.txt"

echo "${summary:-no summary}"

# What the project sets: each file parses; the plug-in, its maintainer's address and web site,
# the preset's name and the gain parameter are what the build asks for.
for file in "${ttlFiles[@]}"; do
    name="$(basename "$file" .ttl)"

    if ! sordi -o ntriples "$file" "file:///bundle/" >"$work/$name.nt" 2>"$work/$name.err"; then
        fail "$(basename "$file") does not parse: $(cat "$work/$name.err")"
    fi
done

cat "$work"/*.nt >"$work/all.nt"

expect()
{
    local what="$1" pattern="$2"

    if grep -qE -- "$pattern" "$work/all.nt"; then
        echo "ok: $what"
    else
        fail "$what"
    fi
}

quotedUri="$(printf '%s' "$uri" | sed -E 's/[][\.*^$?+(){}|/]/\\&/g')"
foaf="http://xmlns\.com/foaf/0\.1/"

expect "the plug-in <$uri> is an lv2:Plugin" "^<$quotedUri> <http://www\.w3\.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug\.in/ns/lv2core#Plugin> \.$"
expect "the plug-in is named \"Tavik Sorn\"" "^<$quotedUri> <http://usefulinc\.com/ns/doap#name> \"Tavik Sorn\" \.$"
expect "the maintainer's address is a mailto: URI" "^_:[^ ]+ <${foaf}mbox> <mailto:[^@> ]+@[^> ]+> \.$"
expect "the maintainer's web site is an https URL" "^_:[^ ]+ <${foaf}homepage> <https://[^>]+> \.$"
expect "the preset is named \"Default\"" "^<$quotedUri:preset1> <http://www\.w3\.org/2000/01/rdf-schema#label> \"Default\" \.$"
expect "\"Preview Gain\" is a parameter" "^<$quotedUri:previewGain> <http://www\.w3\.org/2000/01/rdf-schema#label> \"Preview Gain\" \.$"
expect "\"Preview Gain\" defaults to 0.85" "^<$quotedUri:previewGain> <http://lv2plug\.in/ns/lv2core#default> \"0\.85\"\^\^<http://www\.w3\.org/2001/XMLSchema#decimal> \.$"

if grep -qE "<${foaf}mbox> <file:" "$work/all.nt"; then
    fail "the maintainer's address resolves to a file in the bundle"
fi

[ "$failed" -eq 0 ] && echo "the LV2 bundle's .ttl files passed"
exit "$failed"
