#!/usr/bin/env bash
# Lirao's one entry point for a fresh Debian 12 machine:
#   ./build.sh demo   installs what is missing, builds, renders the bundled voice through Lirao.vst3
#   ./build.sh test   installs what is missing, builds, runs the whole test suite
set -euo pipefail

racine="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
construction="${LIRAO_BUILD_DIR:-$racine/build}"
action="${1:-demo}"

paquets=(build-essential cmake ninja-build pkg-config juce-modules-source
         libgtest-dev googletest xvfb xauth fonts-dejavu-core libx11-dev)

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

construire() {
    cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$construction" -j"$(nproc)"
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
        installer
        construire
        cd "$construction"
        ctest --output-on-failure -j"$(nproc)" --timeout 900
        ;;
    *)
        echo "usage: $0 demo|test" >&2
        exit 2
        ;;
esac
