#!/usr/bin/env bash
# The Debian package behind `./build.sh package`, made afresh from the build tree into a
# temporary folder: its files, the extracted lirao-render finding the extracted module by itself
# (bin/../lib/vst3) and rendering through it as the build's does, the manual page holding every
# option of --help, the factory presets, and lintian without errors. Arguments: cpack, the build
# tree, lirao-voix, the built .vstpreset folder.
set -u
cpack="$1" construction="$2" voix="$3" presets="$4"
source "$(dirname "${BASH_SOURCE[0]}")/../commun/verifier.sh"

if ! "$cpack" --config "$construction/CPackConfig.cmake" -B "$tmp/paquet" >"$tmp/cpack.txt" 2>&1; then
    cat "$tmp/cpack.txt"
    echo "FAILED: cpack"
    exit 1
fi
paquet="$tmp/paquet/lirao_$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$construction/CPackConfig.cmake")_$(dpkg --print-architecture).deb"
verifier "the package is named lirao_VERSION_ARCH.deb" test -f "$paquet"

dpkg-deb -c "$paquet" | awk '{ print $6 }' >"$tmp/contenu.txt"
for f in ./usr/bin/lirao-render ./usr/lib/vst3/Lirao.vst3/Contents/x86_64-linux/Lirao.so \
         ./usr/lib/lv2/Lirao.lv2/manifest.ttl ./usr/share/man/man1/lirao-render.1.gz \
         ./usr/share/doc/lirao/copyright ./usr/share/doc/lirao/README.md ./usr/share/doc/lirao/changelog.gz; do
    verifier "$f in the package" grep -qxF "$f" "$tmp/contenu.txt"
done
verifier "dependencies found from the binaries" sh -c "dpkg-deb -f '$paquet' Depends | grep -q 'libc6 (>='"
verifier "the VST3 presets in /usr/share/vst3/presets/Belvoro/Lirao, as built" sh -c \
    "dpkg-deb -x '$paquet' '$tmp/presets' && ls '$presets'/*.vstpreset >/dev/null && diff -r '$presets' '$tmp/presets/usr/share/vst3/presets/Belvoro/Lirao'"
verifier "the LV2 presets in the bundle" test -n "$(dpkg-deb --fsys-tarfile "$paquet" | tar -xO ./usr/lib/lv2/Lirao.lv2/manifest.ttl | grep 'a pset:Preset')"
verifier "binaries stripped" sh -c "dpkg-deb -x '$paquet' '$tmp/racine' && ! file -L '$tmp/racine/usr/bin/lirao-render' \
    '$tmp/racine/usr/lib/vst3/Lirao.vst3/Contents/x86_64-linux/Lirao.so' | grep -q 'not stripped'"

# The extracted tool finds the extracted module from its own place, not the build's.
racine="$tmp/racine"
"$racine/usr/bin/lirao-render" --info >"$tmp/info.json" 2>&1
verifier "the extracted lirao-render loads the module at bin/../lib/vst3" \
    grep -qF "\"module\": \"$racine/usr/lib/vst3/Lirao.vst3\"" "$tmp/info.json"
verifier "the module answers as Lirao" grep -qF '"name": "Lirao"' "$tmp/info.json"

"$voix" --preset tenue-fausse "$tmp/voix.wav" >/dev/null
rendre() { # lirao-render, output
    "$1" --quiet --set vitesse=0 "$tmp/voix.wav" "$2" >/dev/null
}
verifier "a render through the extracted module" rendre "$racine/usr/bin/lirao-render" "$tmp/paquet.wav"
verifier "a render through the built module" rendre "$construction/lirao-render" "$tmp/construit.wav"
verifier "the stripped module sounds as the built one" cmp -s "$tmp/paquet.wav" "$tmp/construit.wav"

# The manual page renders, and holds every option --help lists.
man -l "$racine/usr/share/man/man1/lirao-render.1.gz" >"$tmp/man.txt" 2>"$tmp/man-erreurs.txt"
verifier "the manual page renders" test -s "$tmp/man.txt"
verifier "man says nothing wrong" test ! -s "$tmp/man-erreurs.txt"
verifier "the manual page has a synopsis" grep -q "^SYNOPSIS" "$tmp/man.txt"
options="$("$racine/usr/bin/lirao-render" --help | grep -o '^  \(-h, \)\?--[a-z-]*' | sed 's/.*--/--/')"
verifier "--help lists options" test "$(echo "$options" | wc -l)" -ge 20
for option in $options; do
    verifier "$option in the manual page" grep -qe "^ *\(-., \)\?$option\b" "$tmp/man.txt"
done

lintian "$paquet" >"$tmp/lintian.txt" 2>&1
cat "$tmp/lintian.txt"
verifier "lintian finds no error" sh -c "! grep -q '^E:' '$tmp/lintian.txt'"

bilan
