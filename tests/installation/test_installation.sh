#!/usr/bin/env bash
# The install rule behind `./build.sh install`: both bundles land whole where they should, a
# second install replaces the old bundles without leaving their files behind, the factory
# presets land where VST3 hosts look for them (the LV2 ones are in the bundle), and bad
# destinations are refused. Arguments: cmake, the build tree, the built VST3 and LV2 bundles,
# the built .vstpreset folder.
set -u
cmake="$1" construction="$2" vst3="$3" lv2="$4" presets="$5"
source "$(dirname "${BASH_SOURCE[0]}")/../commun/verifier.sh"

installer() { # prefix, then extra environment
    local prefixe="$1"
    shift
    if [ -n "$prefixe" ]; then
        env "$@" "$cmake" --install "$construction" --prefix "$prefixe" >"$tmp/sortie" 2>&1
    else
        # No prefix, whatever the build tree holds (an empty --prefix would not override it).
        (cd "$construction" && env "$@" "$cmake" -DCMAKE_INSTALL_PREFIX= -P cmake_install.cmake) >"$tmp/sortie" 2>&1
    fi
}

# Same files, same contents, nothing more on either side.
identique() { diff -r "$1" "$2" >/dev/null; }

# The module binary and the Turtle files a host needs, in each installed bundle.
complet() {
    local dossier_vst3="$1" dossier_lv2="$2"
    [ -f "$dossier_vst3/Lirao.vst3/Contents/x86_64-linux/Lirao.so" ] &&
        [ -f "$dossier_lv2/Lirao.lv2/manifest.ttl" ] && [ -f "$dossier_lv2/Lirao.lv2/dsp.ttl" ] &&
        [ -f "$dossier_lv2/Lirao.lv2/$(sed -n 's/.*lv2:binary <\([^>]*\)>.*/\1/p' "$dossier_lv2/Lirao.lv2/manifest.ttl" | head -n 1)" ] &&
        identique "$vst3" "$dossier_vst3/Lirao.vst3" && identique "$lv2" "$dossier_lv2/Lirao.lv2"
}

# The VST3 presets, every one and nothing else, in a folder; the LV2 bundle lists its presets.
presets_en_place() {
    [ -n "$(ls "$presets"/*.vstpreset 2>/dev/null)" ] && identique "$presets" "$1" &&
        grep -q "a pset:Preset" "$2/Lirao.lv2/manifest.ttl" && [ -f "$2/Lirao.lv2/prereglages.ttl" ]
}

# Under a prefix.
prefixe="$tmp/prefixe"
verifier "install under a prefix" installer "$prefixe"
verifier "both bundles complete under PREFIX/lib/vst3 and PREFIX/lib/lv2" complet "$prefixe/lib/vst3" "$prefixe/lib/lv2"
verifier "the install says where the bundles went" grep -q "Installed $prefixe/lib/lv2/Lirao.lv2" "$tmp/sortie"
verifier "the presets under PREFIX/share/vst3/presets/Belvoro/Lirao and in the LV2 bundle" \
    presets_en_place "$prefixe/share/vst3/presets/Belvoro/Lirao" "$prefixe/lib/lv2"
verifier "only the bundles and presets: the tools are for the package" test ! -e "$prefixe/bin"

# Again, over bundles holding files of an older build.
echo ancien >"$prefixe/lib/lv2/Lirao.lv2/ancien.ttl"
mkdir -p "$prefixe/lib/vst3/Lirao.vst3/Contents/Resources"
echo ancien >"$prefixe/lib/vst3/Lirao.vst3/Contents/Resources/ancien.txt"
echo ancien >"$prefixe/share/vst3/presets/Belvoro/Lirao/Ancien.vstpreset"
verifier "second install over old bundles" installer "$prefixe"
verifier "no stale preset left" test ! -e "$prefixe/share/vst3/presets/Belvoro/Lirao/Ancien.vstpreset"
verifier "no stale file left in the LV2 bundle" test ! -e "$prefixe/lib/lv2/Lirao.lv2/ancien.ttl"
verifier "no stale file left in the VST3 bundle" test ! -e "$prefixe/lib/vst3/Lirao.vst3/Contents/Resources/ancien.txt"
verifier "both bundles complete after the second install" complet "$prefixe/lib/vst3" "$prefixe/lib/lv2"

# Staged under DESTDIR, which also keeps the cases below inside the temporary folder.
racine="$tmp/racine"
verifier "install staged in DESTDIR" installer /usr/local DESTDIR="$racine"
verifier "both bundles complete under DESTDIR" complet "$racine/usr/local/lib/vst3" "$racine/usr/local/lib/lv2"

# Without a prefix: the user's own folders.
# A made-up home, only ever reached under DESTDIR: the real one is never touched.
maison=/lirao-essai/maison
verifier "install into the user's folders" installer "" HOME="$maison" DESTDIR="$racine"
verifier "both bundles complete in ~/.vst3 and ~/.lv2" complet "$racine$maison/.vst3" "$racine$maison/.lv2"
verifier "the presets in ~/.vst3/presets/Belvoro/Lirao and in the LV2 bundle" \
    presets_en_place "$racine$maison/.vst3/presets/Belvoro/Lirao" "$racine$maison/.lv2"

# Refused, with a message and nothing written.
refuse() { # prefix, message, then extra environment
    local prefixe="$1" message="$2"
    shift 2
    ! installer "$prefixe" "$@" && grep -q "$message" "$tmp/sortie"
}
verifier "a relative prefix is refused" refuse "relatif" "must be an absolute path"
verifier "nothing written for a relative prefix" test ! -e "$PWD/relatif"
verifier "no user folder without a usable HOME" refuse "" "HOME is not an absolute path" HOME= DESTDIR="$racine"
verifier "nor with a relative HOME" refuse "" "HOME is not an absolute path" HOME=maison DESTDIR="$racine"

bilan
