#!/usr/bin/env bash
# Lirao's one entry point for a fresh Debian 12 machine:
#   ./build.sh demo   installs what is missing, builds, renders the bundled voice through Lirao.vst3
#   ./build.sh test   installs what is missing, builds, runs the whole test suite (the Windows
#                     module included, cross-built and run under Wine; the engine and plug-in
#                     tests and the fuzz targets under AddressSanitizer and UBSan; the threaded
#                     tests under ThreadSanitizer)
#   ./build.sh windows  cross-builds Lirao.vst3 and lirao-render.exe for 64-bit Windows, and
#                     the archive lirao-VERSION-win64.zip holding both
#   ./build.sh install [PREFIX]  builds the plug-ins if needed and installs them in ~/.vst3 and
#                     ~/.lv2, or in PREFIX/lib/vst3 and PREFIX/lib/lv2
#   ./build.sh sanitizers  only the sanitizer trees (build/asan, build/tsan) and their tests
#   ./build.sh package  builds the Debian package lirao_VERSION_ARCH.deb in the build directory
set -euo pipefail

racine="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
construction="${LIRAO_BUILD_DIR:-$racine/build}"
action="${1:-demo}"

paquets=(build-essential cmake ninja-build pkg-config juce-modules-source
         libgtest-dev googletest xvfb xauth fonts-dejavu-core libx11-dev)
# The LV2 tests' host (lilv) and the bundle's validator (lv2_validate, which runs sord_validate);
# valgrind, whose callgrind counts the instructions the CPU benchmark prints.
paquets+=(liblilv-dev lv2-dev sordi valgrind)
# The Windows cross-build (mingw-w64, dpkg-dev to unpack Debian's libpng and libjpeg-turbo
# sources) and Wine to run it.
paquets_windows=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                 libz-mingw-w64-dev dpkg-dev wine wine64)
# The Debian package: its manual page (help2man), and its checks (lintian, man to render the page).
paquets_paquet=(help2man lintian man-db)
# The sanitizer trees: clang with its sanitizer and libFuzzer runtimes, llvm-symbolizer for
# file:line in reports.
paquets_sanitaires=(clang libclang-rt-14-dev llvm)

lanceur=()
if command -v ccache >/dev/null; then
    lanceur=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

installer() {
    local manquants=()
    for p in "${paquets[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
    done
    if [ "${#manquants[@]}" -gt 0 ]; then
        echo "Installing: ${manquants[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${manquants[@]}"
    fi
}

configurer() {
    cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lanceur[@]}" "$@" >/dev/null
}

construire() {
    configurer "$@"
    cmake --build "$construction" -j"$(nproc)"
}

# A sanitizer tree under the build directory: clang, only the test programs (no tools, LV2 or
# benchmarks), -O1 and line tables only, which keep JUCE's compile short and still give
# file:line in reports.
construire_sanitaire() {
    local arbre="$construction/$1"
    shift
    local drapeaux="-O1 -gline-tables-only -DNDEBUG"
    cmake -S "$racine" -B "$arbre" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$drapeaux" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$drapeaux" \
        -DLIRAO_LV2=OFF -DLIRAO_BENCH=OFF -DLIRAO_WERROR=ON "${lanceur[@]}" "$@" >/dev/null
    cmake --build "$arbre" --target lirao_essais -j"$(nproc)"
}

construire_sanitaires() {
    construire_sanitaire asan -DLIRAO_SANITIZE=address,undefined -DLIRAO_FUZZ=ON
    construire_sanitaire tsan -DLIRAO_SANITIZE=thread
}

# CTest in each tree given; all of them run, and any failure fails the whole.
essayer() {
    local echec=0
    for arbre in "$@"; do
        echo "== tests in $arbre"
        (cd "$arbre" && ctest --output-on-failure -j"$(nproc)" --timeout 900) || echec=1
    done
    return "$echec"
}

construire_windows() {
    "$racine/windows/construire.sh" "$construction/windows"
}

case "$action" in
    demo)
        installer
        construire
        sortie="$construction/demo"
        mkdir -p "$sortie"
        # A melody in A minor, sung slightly off key by the project's own voice synthesiser.
        "$construction/lirao-voix" --preset melodie "$sortie/voix.wav" "$sortie/voix.csv" >/dev/null
        echo "Correcting the melody in A minor, Retune Speed 20 ms, through Lirao.vst3:"
        "$construction/lirao-render" --set tonique=A --set gamme=Minor --set vitesse=20 \
            --report --plot "$sortie/hauteurs.png" "$sortie/voix.wav" "$sortie/voix-corrigee.wav" >"$sortie/rapport.txt"
        grep -v '^plot:\|^wrote' "$sortie/rapport.txt"
        echo
        echo "Input (synthesised voice):   $sortie/voix.wav (true pitch track: $sortie/voix.csv)"
        echo "Output (through Lirao.vst3): $sortie/voix-corrigee.wav"
        echo "Pitch plot (grey sung, orange corrected): $sortie/hauteurs.png"
        ;;
    test)
        paquets+=("${paquets_windows[@]}" "${paquets_sanitaires[@]}" "${paquets_paquet[@]}")
        installer
        # Warnings in Lirao's own files fail the test build.
        construire -DLIRAO_WINDOWS="$construction/windows" -DLIRAO_WERROR=ON
        construire_windows
        construire_sanitaires
        essayer "$construction" "$construction/asan" "$construction/tsan"
        ;;
    sanitizers)
        paquets+=("${paquets_sanitaires[@]}")
        installer
        construire_sanitaires
        essayer "$construction/asan" "$construction/tsan"
        ;;
    windows)
        paquets+=("${paquets_windows[@]}")
        installer
        construire_windows
        echo "Windows module: $construction/windows/Lirao_artefacts/Release/VST3/Lirao.vst3"
        echo "Windows renderer: $construction/windows/lirao-render.exe"
        echo "Windows archive: $(ls "$construction"/windows/lirao-*-win64.zip)"
        ;;
    package)
        paquets+=("${paquets_paquet[@]}")
        installer
        configurer
        # What the package holds, not the tests.
        cmake --build "$construction" -j"$(nproc)" --target Lirao_All lirao_prereglages lirao-render lirao_manuel lirao_journal
        (cd "$construction" && cpack | grep '^CPack: - package')
        # lintian's errors fail the build; its warnings are shown.
        lintian "$construction"/lirao_*.deb
        ;;
    install)
        prefixe="${2:-}"
        if [ -n "$prefixe" ]; then
            prefixe="$(realpath -m -- "$prefixe")"
        fi
        installer
        if [ -n "$prefixe" ]; then
            configurer
        else
            # An empty prefix means the user's own plug-in folders (an empty --prefix would
            # not override what the build tree holds).
            configurer -DCMAKE_INSTALL_PREFIX=
        fi
        # Only the plug-in modules and their presets: the tools and the tests are not installed.
        cmake --build "$construction" -j"$(nproc)" --target Lirao_All lirao_prereglages
        cmake --install "$construction" ${prefixe:+--prefix "$prefixe"} | grep -v '^-- Install configuration'
        ;;
    *)
        echo "usage: $0 demo|test|windows|sanitizers|package|install [PREFIX]" >&2
        exit 2
        ;;
esac
