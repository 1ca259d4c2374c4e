#!/usr/bin/env python3
"""Writes the seed corpora of the frame and leader-message fuzz targets:
    tests/fuzz/semences.py
corpus/trames: byte streams as a leader or a member sends them, frames of each message type, and
a few broken ones; corpus/chef: payload texts of the leader's messages, valid and hostile. The
saved-state seeds come from the plug-in itself (see fuzz_etat.cpp). No deep nesting here: JSON
nested thousands deep is a known weak spot of the JSON reader, left to long runs."""

import json
import os
import struct

ICI = os.path.dirname(os.path.abspath(__file__))
MAGIE = 0x42454C56
PLAFOND = 1 << 20


def texte(message):
    return json.dumps(message, ensure_ascii=False, separators=(", ", ": ")).encode()


def trame(charge, magie=MAGIE, longueur=None):
    return struct.pack("<II", magie, len(charge) if longueur is None else longueur) + charge


def ecrire(dossier, nom, octets):
    chemin = os.path.join(ICI, "corpus", dossier)
    os.makedirs(chemin, exist_ok=True)
    with open(os.path.join(chemin, nom), "wb") as f:
        f.write(octets)


def parametre(pid, nom, valeur, brut, txt, pas):
    return {"id": pid, "nom": nom, "valeur": valeur, "brut": brut, "texte": txt, "pas": pas}


PARAMETRES = [
    parametre("tonique", "Key", 0.8181818, 9.0, "A", 12),
    parametre("gamme", "Scale", 0.2222222, 2.0, "Minor", 10),
    parametre("vitesse", "Retune Speed", 0.05, 20.0, "20 ms", 401),
    parametre("humanize", "Humanize", 0.0, 0.0, "0 %", 101),
    parametre("formant", "Formant", 0.5, 0.0, "+0.0 st", 241),
    parametre("preserver", "Preserve", 1.0, 1.0, "On", 2),
    parametre("transpose", "Transpose", 0.5, 0.0, "+0 st", 25),
    parametre("mix", "Mix", 1.0, 100.0, "100 %", 101),
    parametre("sortie", "Output", 0.6666667, 0.0, "+0.0 dB", 241),
] + [parametre("n%d" % k, "Note %d" % k, 1.0, 1.0, "On", 2) for k in range(12)]

# What the leader sends, and what a member sends (the leader tool reads those with the same reader).
CHEF = {
    "bienvenue": {"type": "bienvenue"},
    "regler-brut": {"type": "regler", "parametre": "vitesse", "brut": 20.0},
    "regler-valeur": {"type": "regler", "parametre": "formant", "valeur": 0.25},
    "regler-deux-cles": {"type": "regler", "parametre": "mix", "valeur": 0.1, "brut": 55},
    "ecoute-chef": {"type": "ecoute-chef", "n": 1},
}
MEMBRE = {
    "bonjour": {"type": "bonjour", "id": "3f2c9a1b5d7e4f60a1b2c3d4e5f60718", "plugin": "Lirao", "role": "plugin",
                "version": "1.0.0", "piste": "Voix lead", "logiciel": "Unknown", "parametres": PARAMETRES[:3]},
    "parametres": {"type": "parametres", "parametres": PARAMETRES},
    "piste": {"type": "piste", "piste": "Chœurs"},
    "mesures": {"type": "mesures", "entree": -12.5, "chant": 83.2, "hauteur": 219.4, "ecart": 12.1, "correction": -11.8,
                "ecouteChef": {"n": 1, "etat": "ecoute", "progression": 40}},
    "ecoute-chef-statut": {"type": "ecoute-chef", "ecouteChef": {"n": 1, "etat": "fini", "fini": True}},
}

# Leader messages that a member must absorb without harm.
HOSTILES = {
    "regler-brut-nan": b'{"type": "regler", "parametre": "vitesse", "brut": "nan"}',
    "regler-valeur-inf": b'{"type": "regler", "parametre": "mix", "valeur": 1e999}',
    "regler-brut-texte": b'{"type": "regler", "parametre": "tonique", "brut": "Eb"}',
    "regler-brut-nul": b'{"type": "regler", "parametre": "transpose", "brut": null}',
    "regler-tableau": b'{"type": "regler", "parametre": ["vitesse"], "brut": [1, 2], "valeur": {"a": 1}}',
    "pas-un-objet": b'[1, "regler", null, true]',
    "json-coupe": b'{"type": "regler", "parametre": "vit',
    "utf8-invalide": b'{"type": "regler", "parametre": "\xff\xfe", "brut": 1}',
    "ecoute-chef-n-enorme": b'{"type": "ecoute-chef", "n": 1e10}',
    "ecoute-chef-n-fraction": b'{"type": "ecoute-chef", "n": -2.5}',
}

for nom, m in CHEF.items():
    ecrire("chef", nom, texte(m))
for nom, charge in HOSTILES.items():
    ecrire("chef", nom, charge)

for nom, m in {**CHEF, **MEMBRE}.items():
    ecrire("trames", nom, trame(texte(m)))
ecrire("trames", "suite-de-messages",
       b"".join(trame(texte(m)) for m in (CHEF["bienvenue"], CHEF["regler-brut"], CHEF["ecoute-chef"])))
ecrire("trames", "trame-vide-puis-message", trame(b"") + trame(texte(CHEF["regler-valeur"])))
ecrire("trames", "mauvaise-magie", trame(texte(CHEF["regler-brut"]), magie=0x56454C42))
ecrire("trames", "longueur-au-dela-du-plafond", trame(b"{}", longueur=PLAFOND + 1) + b"{}")
ecrire("trames", "trame-coupee", trame(texte(CHEF["regler-brut"]))[:-5])
ecrire("trames", "entete-coupe", trame(texte(CHEF["bienvenue"])) + struct.pack("<I", MAGIE) + b"\x10")
ecrire("trames", "charge-illisible", trame(HOSTILES["json-coupe"]) + trame(HOSTILES["utf8-invalide"]))
