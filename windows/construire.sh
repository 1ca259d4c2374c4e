#!/usr/bin/env bash
# Cross-builds Lirao for 64-bit Windows on Debian 12 with mingw-w64:
#   windows/construire.sh [BUILD_DIR]      (default: build/windows)
# gives BUILD_DIR/Lirao_artefacts/Release/VST3/Lirao.vst3 (x86_64-win), BUILD_DIR/lirao-render.exe
# and the archive of both, BUILD_DIR/lirao-VERSION-win64.zip.
# `./build.sh windows` installs the packages this needs, then runs it.
#
# Debian's JUCE leaves out its bundled image codecs and Debian ships no mingw builds of them, so
# static libpng and libjpeg-turbo are built once from Debian's own source packages into
# BUILD_DIR/dependances/prefixe and kept there for later runs.
set -euo pipefail

racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sortie="$(mkdir -p "${1:-$racine/build/windows}" && cd "${1:-$racine/build/windows}" && pwd)"
dependances="$sortie/dependances"
prefixe="$dependances/prefixe"
chaine="$racine/windows/mingw-w64.cmake"

juce_dir="$(dirname "$(ls /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -n 1)")"

lanceur=()
if command -v ccache >/dev/null; then
    lanceur=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Fetches Debian's source packages through a deb-src list that only these two apt commands see;
# the system's apt configuration is left as it is.
telecharger_sources() {
    local apt_temp
    apt_temp="$(mktemp -d)"
    mkdir -p "$apt_temp/listes/partial" "$apt_temp/cache/archives/partial" "$apt_temp/parts"
    {
        [ -f /etc/apt/sources.list ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list
        for f in /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
        done
    } >"$apt_temp/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_temp/parts/$(basename "$f")"
    done
    local options=(-o "Dir::Etc::SourceList=$apt_temp/sources.list" -o "Dir::Etc::SourceParts=$apt_temp/parts"
                   -o "Dir::State::Lists=$apt_temp/listes" -o "Dir::Cache=$apt_temp/cache"
                   -o "APT::Sandbox::User=root")
    apt-get "${options[@]}" update -qq
    # Security updates' sources are not always on the mirror: fall back to the release's own.
    local version
    version="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    for paquet in libpng1.6 libjpeg-turbo; do
        (cd "$dependances/sources" && { apt-get "${options[@]}" source -qq "$paquet" >/dev/null 2>&1 \
            || apt-get "${options[@]}" source -qq "$paquet/$version" >/dev/null; })
    done
    rm -rf "$apt_temp"
}

construire_dependances() {
    local temoin="$prefixe/.construit"
    [ -f "$temoin" ] && return 0

    rm -rf "$dependances"
    mkdir -p "$dependances/sources"
    telecharger_sources

    local png jpeg
    png="$(find "$dependances/sources" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
    jpeg="$(find "$dependances/sources" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)"

    cmake -S "$png" -B "$dependances/png" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$chaine" "${lanceur[@]}" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefixe" -Wno-dev \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
    cmake --build "$dependances/png" --target install >/dev/null

    cmake -S "$jpeg" -B "$dependances/jpeg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$chaine" "${lanceur[@]}" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefixe" -Wno-dev \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF >/dev/null
    cmake --build "$dependances/jpeg" --target install >/dev/null

    # JUCE's JPEG loader includes libjpeg's internal header too.
    cp "$jpeg/jpegint.h" "$prefixe/include/"
    # libjpeg-turbo's Windows jconfig.h leaves `boolean` to <windows.h> once that is included,
    # but JUCE includes jpeglib.h inside its own namespace, where that typedef is not visible.
    sed -i '/#ifndef __RPCNDR_H__/,/#endif/{/#ifndef __RPCNDR_H__/d;/#endif/d}' "$prefixe/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$prefixe/include/jconfig.h"
    touch "$temoin"
}

construire_dependances

cmake -S "$racine" -B "$sortie" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$chaine" "${lanceur[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$juce_dir" -DCMAKE_PREFIX_PATH="$prefixe" \
    -DLIRAO_TESTS=OFF -DLIRAO_BENCH=OFF -DLIRAO_LV2=OFF >/dev/null
cmake --build "$sortie" --target Lirao_VST3 lirao-render lirao_archive
"$racine/windows/verifier-pile.sh" x86_64-w64-mingw32-objdump \
    "$sortie/Lirao_artefacts/Release/VST3/Lirao.vst3/Contents/x86_64-win/Lirao.vst3" "$sortie/lirao-render.exe"

# A Wine prefix in the build tree to run the Windows tools here (the checks of ./build.sh test
# use it). Created once, about 12 s: without the Mono and Gecko installers, and with Wine's null
# display driver, so that JUCE's hidden message window (timers, asynchronous updates) exists
# without any display.
prefixe_wine="$sortie/wine"
if command -v wine >/dev/null && [ ! -f "$prefixe_wine/.pret" ]; then
    export WINEPREFIX="$prefixe_wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    env -u DISPLAY wine wineboot --init >/dev/null 2>&1
    env -u DISPLAY wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$prefixe_wine/.pret"
fi
