#!/usr/bin/python3
# What a screen reader finds of the console's window over AT-SPI: the window is a frame with the
# window's caption, the selector is named by its accessible name whatever its text, and the
# values of the local computer are labelled by their captions.
#   check_atspi.py APP-NAME
import sys
import time

import pyatspi


def find_app(name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def walk(node, out):
    out.append(node)
    for child in node:
        if child is not None:
            walk(child, out)
    return out


def labelled_by(nodes, name):
    for n in nodes:
        if n.getRoleName() == "label" and n.name == name:
            for r in n.getRelationSet():
                if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    return [r.getTarget(i).name for i in range(r.getNTargets())]
    return []


app = find_app(sys.argv[1])
if app is None:
    print("FAIL: %s is not on the accessibility bus" % sys.argv[1])
    sys.exit(1)
failures = []
frames = [(c.getRoleName(), c.name) for c in app]
if ("frame", "Indy UDP client") not in frames:
    failures.append("the window is no frame named 'Indy UDP client': %s" % frames)

nodes = walk(app, [])
combos = [n for n in nodes if n.getRoleName() == "combo box"]
if [c.name for c in combos] != ["Zielauswahl"]:
    failures.append("selector names: %s" % [c.name for c in combos])
for value, caption in [("steuer-pc", "Rechnername :"), ("192.168.178.10", "IP-Adresse  :"),
                       ("8090", "Port:"), ("8192", "Buffer size :")]:
    got = labelled_by(nodes, value)
    if caption not in got:
        failures.append("%s is labelled by %s, not by %r" % (value, got, caption))

for f in failures:
    print("FAIL: " + f)
print("PASS" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)
