#!/usr/bin/env bash
# Speed of a batch render against the same files rendered one after another:
#   bench/lots.sh [BUILD_DIR [FILES [JOBS]]]     (default: build, 20 files, 2 jobs)
# The files are the project's sung melody, one seed each (8.58 s at 44.1 kHz). Prints the wall
# time and the speed (audio time / wall time) of each way; asserts nothing.
set -euo pipefail

construction="$(cd "${1:-build}" && pwd)"
nombre="${2:-20}"
taches="${3:-2}"
case "$nombre$taches" in *[!0-9]*) echo "usage: $0 [BUILD_DIR [FILES [JOBS]]]" >&2; exit 2 ;; esac

dossier="$(mktemp -d)"
trap 'rm -rf "$dossier"' EXIT
mkdir "$dossier/entrees" "$dossier/une-a-une" "$dossier/lot"
for i in $(seq 1 "$nombre"); do
    "$construction/lirao-voix" --preset melodie --seed "$i" "$dossier/entrees/prise-$i.wav" >/dev/null
done
reglages=(--set tonique=A --set gamme=Minor --set vitesse=20)

secondes() { date +%s.%N; }

debut="$(secondes)"
for f in "$dossier"/entrees/*.wav; do
    "$construction/lirao-render" --quiet "${reglages[@]}" "$f" "$dossier/une-a-une/$(basename "$f")" >/dev/null
done
sequence="$(echo "$(secondes) - $debut" | bc -l)"

debut="$(secondes)"
resume="$("$construction/lirao-render" --quiet "${reglages[@]}" --jobs "$taches" --output-dir "$dossier/lot" "$dossier/entrees")"
lot="$(echo "$(secondes) - $debut" | bc -l)"

audio="$(echo "$resume" | sed -n 's/^audio: \([0-9.]*\) s in.*/\1/p')"
for f in "$dossier"/une-a-une/*.wav; do
    cmp -s "$f" "$dossier/lot/$(basename "$f")" || echo "differs from its own render: $(basename "$f")"
done
printf '%d files, %.1f s of audio, %d cores\n' "$nombre" "$audio" "$(nproc)"
printf '%-34s %8.2f s  %6.1fx real time\n' "one after another (one process each)" "$sequence" "$(echo "$audio / $sequence" | bc -l)"
printf '%-34s %8.2f s  %6.1fx real time  (%.2fx faster)\n' "--jobs $taches --output-dir" "$lot" "$(echo "$audio / $lot" | bc -l)" \
    "$(echo "$sequence / $lot" | bc -l)"
echo "the batch's own summary: $(echo "$resume" | tail -n 1)"
