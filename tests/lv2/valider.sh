#!/bin/sh
# Checks the Turtle files of an LV2 bundle against the installed LV2 specifications with
# lv2_validate. Exits 77 (skipped) when the validator is missing, 1 on any error it reports.
bundle="$1"
for outil in lv2_validate sord_validate; do
    if ! command -v "$outil" >/dev/null 2>&1; then
        echo "skipped: $outil is not installed (Debian packages lv2-dev and sordi)"
        exit 77
    fi
done
set -- "$bundle"/*.ttl
if [ ! -f "$1" ]; then
    echo "no Turtle file in $bundle"
    exit 1
fi
sortie="$(lv2_validate "$@" 2>&1)"
code=$?
echo "$sortie"
if [ "$code" -ne 0 ] || printf '%s\n' "$sortie" | grep -q '^error'; then
    echo "lv2_validate reports errors in $bundle"
    exit 1
fi
echo "lv2_validate: no error in $bundle ($(printf '%s\n' "$sortie" | grep -c '^warning') warnings)"
