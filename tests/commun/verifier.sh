# The shell tests' checks, sourced: `verifier DESCRIPTION COMMAND...` counts a pass or says what
# failed, `bilan` prints the counts and fails when any check did. $tmp is a temporary folder,
# removed at exit.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
echecs=0 reussites=0

verifier() { # description, then a command that must succeed
    local description="$1"
    shift
    if "$@"; then
        reussites=$((reussites + 1))
    else
        echo "FAILED: $description"
        echecs=$((echecs + 1))
    fi
}

bilan() {
    echo "$reussites passed, $echecs failed"
    [ "$echecs" -eq 0 ]
}
