#!/usr/bin/env bash
# Checks that each subsystem under SOURCE (default: the project's source/) includes only what it
# may, so the dependencies keep pointing one way:
#   engine   itself and the standard library: no JUCE, nothing of the others
#   auto     engine, auto, and plugin/Parametres.h for the scale masks
#   network  engine, network; plugin/ZovozizoDidurevod.h only for the processor's measurement
#            thread (network/FilMesures)
#   plugin   engine, auto, network, plugin; editor/ZuveroruVuredi.h only from the processor's
#            source, to create the editor
#   editor   anything below it
# Quoted includes name their subsystem ("engine/Moteur.h"). Prints each fault; exit 1 if any.
set -euo pipefail

racine="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/source}"
[ -d "$racine" ] || { echo "no such folder: $racine" >&2; exit 2; }

fautes=0
faute() {
    echo "$1:$2: $3" >&2
    fautes=$((fautes + 1))
}

permis() {
    local sous="$1" fichier="$2" cible="$3"
    case "$sous:$cible" in
        engine:engine/*) return 0 ;;
        auto:engine/* | auto:auto/* | auto:plugin/Parametres.h) return 0 ;;
        network:engine/* | network:network/*) return 0 ;;
        network:plugin/ZovozizoDidurevod.h)
            [[ "$fichier" == network/FilMesures.* ]] ;;
        plugin:engine/* | plugin:auto/* | plugin:network/* | plugin:plugin/*) return 0 ;;
        plugin:editor/ZuveroruVuredi.h)
            [ "$fichier" = plugin/ZovozizoDidurevod.cpp ] ;;
        editor:engine/* | editor:auto/* | editor:network/* | editor:plugin/* | editor:editor/*) return 0 ;;
        *) return 1 ;;
    esac
}

while IFS= read -r -d '' chemin; do
    fichier="${chemin#"$racine"/}"
    sous="${fichier%%/*}"
    case "$sous" in
        engine | auto | network | plugin | editor) ;;
        *)
            faute "$fichier" 1 "not in a known subsystem"
            continue
            ;;
    esac
    n=0
    while IFS= read -r ligne || [ -n "$ligne" ]; do
        n=$((n + 1))
        [[ "$ligne" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
        genre="${BASH_REMATCH[1]}"
        cible="${BASH_REMATCH[2]}"
        if [ "$genre" = "<" ]; then
            if [ "$sous" = engine ] && [[ "$cible" == juce* || "$cible" == Juce* ]]; then
                faute "$fichier" "$n" "the engine must not include JUCE ($cible)"
            fi
            continue
        fi
        if [[ "$cible" != */* ]]; then
            faute "$fichier" "$n" "\"$cible\" without its subsystem (write \"$sous/$cible\" or the subsystem it is in)"
        elif ! permis "$sous" "$fichier" "$cible"; then
            faute "$fichier" "$n" "$sous must not include \"$cible\""
        fi
    done <"$chemin"
done < <(find "$racine" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$fautes" -gt 0 ]; then
    echo "$fautes include(s) against the dependency rules" >&2
    exit 1
fi
echo "includes follow the dependency rules"
