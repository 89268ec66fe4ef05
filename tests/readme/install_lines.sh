#!/usr/bin/env bash
# The README's install lines are the package lists CI installs: each list in
# .ci/packages-*.txt appears as one "sudo apt-get install -y ..." line, in
# its order, and the README has no other install line; .ci/run reads the
# lists the suites need.
#
#   install_lines.sh SOURCE_DIR
set -u
cd "${1:?usage: install_lines.sh SOURCE_DIR}" || exit 1
fail() { echo "FAIL [install_lines]: $*" >&2; exit 1; }

expected=()
for list in .ci/packages-*.txt; do
    line="sudo apt-get install -y $(grep -v '^#' "$list" | tr '\n' ' ' | sed 's/ $//')"
    expected+=("$line")
    grep -Eq "(^|[\`&] *|^    )$(printf '%s' "$line" | sed 's/[.+$()]/\\&/g')(\`|$)" README.md ||
        fail "README.md has no line '$line' (from $list)"
done
# Every install line of the README is one of the lists.
while IFS= read -r found; do
    ok=""
    for line in "${expected[@]}"; do [ "$found" = "$line" ] && ok=1; done
    [ -n "$ok" ] || fail "README.md installs what no list holds: '$found'"
done < <(grep -o 'sudo apt-get install -y [^`]*' README.md | sed 's/ *$//')
for list in main vm python fuzz capture deb windows qt; do
    grep -q "packages-$list.txt" .ci/run || fail ".ci/run does not install .ci/packages-$list.txt"
done
echo "PASS [install_lines]"
