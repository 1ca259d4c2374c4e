#!/usr/bin/env bash
# Runs one of Lirao's fuzz targets for N inputs, starting from its committed seed corpus:
#   tests/fuzz/lancer.sh etat|trames|chef|midi N [libFuzzer options...]
# The targets live in the address,undefined tree that `./build.sh test` builds (build/asan);
# LIRAO_FUZZ_ARBRE names another tree. New inputs go to a temporary corpus, removed at the end
# (LIRAO_FUZZ_CORPUS names a directory to keep them in instead). A finding (crash, sanitizer
# report, failed check) is saved under <tree>/fuzz-trouvailles/<target>/ and fails the script.
set -euo pipefail

ici="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 2 ]; then
    echo "usage: $0 etat|trames|chef|midi N [libFuzzer options...]" >&2
    exit 2
fi
cible="$1"
n="$2"
shift 2

arbre="${LIRAO_FUZZ_ARBRE:-$ici/../../build/asan}"
programme="$arbre/tests/fuzz/lirao_fuzz_$cible"
semences="$ici/corpus/$cible"
if [ ! -x "$programme" ] || [ ! -d "$semences" ]; then
    echo "no fuzz target '$cible' ($programme, seeds in $semences)" >&2
    exit 2
fi

trouvailles="$arbre/fuzz-trouvailles/$cible"
mkdir -p "$trouvailles"
if [ -n "${LIRAO_FUZZ_CORPUS:-}" ]; then
    travail="$LIRAO_FUZZ_CORPUS"
    mkdir -p "$travail"
else
    travail="$(mktemp -d)"
    trap 'rm -rf "$travail"' EXIT
fi

# Inputs stay small by default: deep nesting needs length, and a state or a message is short.
"$programme" -runs="$n" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$trouvailles/" "$@" "$travail" "$semences"
