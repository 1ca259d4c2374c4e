#!/usr/bin/env bash
# Fails when a Windows binary holds an aligned 256- or 512-bit move to or from the stack: GCC for
# 64-bit Windows cannot align the stack past 16 bytes, so such a move would fault in a host.
#   windows/verifier-pile.sh OBJDUMP FILE...
set -euo pipefail
objdump="$1"
shift
aligne='vmov(aps|apd|dqa|dqa32|dqa64)[[:space:]]'
pile='\(%r[sb]p\)'
statut=0
for f in "$@"; do
    if fautes="$("$objdump" -d --no-show-raw-insn "$f" \
        | grep -E "$aligne.*(%[yz]mm[0-9]+,.*$pile|$pile.*,%[yz]mm[0-9]+)")"; then
        echo "$f: aligned vector moves on the stack:" >&2
        head -n 10 <<<"$fautes" >&2
        statut=1
    fi
done
exit "$statut"
