#!/usr/bin/env bash
# The include check on the project's sources, then on small trees that each break one rule:
# every wrong-way include must be reported, and the allowed exceptions must not be.
set -uo pipefail
verifier="$(cd "$(dirname "$0")/../../tools" && pwd)/verifier-inclusions.sh"
echecs=0

"$verifier" || { echo "FAIL: the project's own sources"; echecs=1; }

arbre="$(mktemp -d)"
trap 'rm -rf "$arbre"' EXIT

# attendu (refuse|accepte), file, include line
cas=(
    'refuse|engine/Moteur.h|#include "plugin/Parametres.h"'
    'refuse|engine/Moteur.cpp|#include <juce_core/juce_core.h>'
    'refuse|engine/Loi.cpp|#include "Moteur.h"'
    'refuse|auto/Auto.cpp|#include "plugin/ZovozizoDidurevod.h"'
    'refuse|auto/Tonalite.cpp|#include "network/Membre.h"'
    'refuse|network/Membre.cpp|#include "plugin/ZovozizoDidurevod.h"'
    'refuse|network/Messages.cpp|#include "auto/Auto.h"'
    'refuse|plugin/Parametres.cpp|#include "editor/ZuveroruVuredi.h"'
    'refuse|plugin/ZovozizoDidurevod.cpp|#include "editor/Ecran.h"'
    'refuse|outils/X.cpp|#include "engine/Moteur.h"'
    'accepte|engine/Moteur.cpp|#include "engine/Reglages.h"'
    'accepte|auto/Auto.cpp|#include "plugin/Parametres.h"'
    'accepte|network/FilMesures.h|#include "plugin/ZovozizoDidurevod.h"'
    'accepte|plugin/ZovozizoDidurevod.cpp|#include "editor/ZuveroruVuredi.h"'
    'accepte|editor/Clavier.cpp|#include "plugin/ZovozizoDidurevod.h"'
    'accepte|plugin/ZovozizoDidurevod.h|#include <juce_audio_processors/juce_audio_processors.h>'
)
for c in "${cas[@]}"; do
    IFS='|' read -r attendu fichier ligne <<<"$c"
    rm -rf "${arbre:?}"/*
    mkdir -p "$arbre/$(dirname "$fichier")"
    printf '#pragma once\n%s\n' "$ligne" >"$arbre/$fichier"
    if "$verifier" "$arbre" >/dev/null 2>&1; then resultat=accepte; else resultat=refuse; fi
    if [ "$resultat" != "$attendu" ]; then
        echo "FAIL: $fichier with '$ligne' was ${resultat}d, expected ${attendu}d"
        echecs=1
    fi
done
exit "$echecs"
