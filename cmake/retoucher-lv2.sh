#!/bin/sh
# Corrects the Turtle files that JUCE 7.0.5 writes into the LV2 bundle, after each link:
# - the scale points of choice and switch parameters carry the plain value a host sends back
#   (JUCE writes the normalised one: a host choosing Key "A" sent 0.82, which selected C#);
# - parameters lose lv2:portProperty, which belongs to ports only;
# - the plug-in is also a doap:Project, the subject its maintainer and release belong to;
# - the maker loses its empty foaf:mbox (an empty IRI resolves to the Turtle file itself);
# - the one program is not listed as a preset: choosing it changes nothing, and lv2_validate
#   rejects the entry JUCE writes for it;
# - the UI lists opts:interface as extension data only and ui:noUserResize as a feature only.
set -eu
bundle="$1"

retoucher() { # file, awk program
    awk "$2" "$bundle/$1" >"$bundle/$1.tmp"
    mv "$bundle/$1.tmp" "$bundle/$1"
}

# One paragraph (blank-line separated) per subject.
retoucher dsp.ttl '
function nombre(ligne, mot) {
    sub("^\t" mot " ", "", ligne)
    sub("[ \t]*;.*$", "", ligne)
    return ligne + 0
}
BEGIN { RS = "" }
/a lv2:Parameter/ {
    n = split($0, lignes, "\n")
    points = 0
    for (i = 1; i <= n; ++i) {
        if (lignes[i] ~ /^\tlv2:minimum /) minimum = nombre(lignes[i], "lv2:minimum")
        if (lignes[i] ~ /^\tlv2:maximum /) maximum = nombre(lignes[i], "lv2:maximum")
        if (lignes[i] ~ /^\t\trdf:value /) ++points
    }
    texte = ""
    k = 0
    for (i = 1; i <= n; ++i) {
        ligne = lignes[i]
        if (ligne ~ /^\tlv2:portProperty /)
            continue
        if (ligne ~ /^\t\trdf:value / && points > 1)
            ligne = sprintf("\t\trdf:value %.9g ;", minimum + (k++) * (maximum - minimum) / (points - 1))
        texte = texte (i > 1 ? "\n" : "") ligne
    }
    $0 = texte
}
{
    sub(/\n\ta lv2:Plugin ;/, "\n\ta lv2:Plugin , doap:Project ;")
    gsub(/\n\t\tfoaf:mbox <> ;/, "")
    printf "%s%s\n", (NR > 1 ? "\n" : ""), $0
}'

retoucher manifest.ttl '
BEGIN { RS = "" }
/a pset:Preset/ { next }
{ printf "%s%s\n", (NR > 1 ? "\n" : ""), $0 }'

retoucher ui.ttl '
/^\tlv2:[A-Za-z]+$/ { liste = $0 }
liste ~ /extensionData$/ && /^\t\tui:noUserResize ,$/ { next }
liste ~ /optionalFeature$/ && /^\t\topts:interface ,$/ { next }
{ print }'
