"""The module and library files the format checks read: every committed
example and test file, the libraries kzlmak builds from the examples, and
damaged copies of them made by fixed edits."""

import argparse
import glob
import os
import random
import subprocess

EPOCH = "668077507"  # a stamp of 26 characters
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "SOURCE_DATE_EPOCH": EPOCH, "TZ": "UTC"}


def arguments():
    """The programs and the source tree, from the command line."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--kzlinfo", required=True)
    ap.add_argument("--kzlmak", required=True)
    ap.add_argument("--source", required=True)
    return ap.parse_args()


def committed(source):
    """Every committed example and test module and library."""
    paths = []
    for pattern in ("examples/*", "fuzz/corpus/info/*", "fuzz/corpus/compact/*"):
        paths += sorted(glob.glob(os.path.join(source, pattern)))
    return paths


def built(source, kzlmak, work):
    """The example library after each module added, and compacted."""
    paths = []
    lib = os.path.join(work, "DEMO.KZL")
    for n, module in enumerate(("TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"), 1):
        r = subprocess.run([kzlmak, os.path.join(source, "examples", module), lib], env=ENV,
                           capture_output=True)
        if r.returncode != 0:
            raise RuntimeError("kzlmak %s: %r" % (module, r.stdout))
        step = os.path.join(work, "DEMO-%d.KZL" % n)
        with open(lib, "rb") as f, open(step, "wb") as g:
            g.write(f.read())
        paths.append(step)
    r = subprocess.run([kzlmak, lib, "/C"], env=ENV, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("kzlmak /C: %r" % r.stdout)
    paths.append(lib)
    return paths


def damaged(paths, work, per_file=12):
    """Copies cut short or with a few bytes changed, the same every run."""
    rng = random.Random(13)
    out = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        for k in range(per_file):
            d = bytearray(data)
            if k % 3 == 0 and d:
                d = d[: rng.randrange(len(d))]
            else:
                for _ in range(rng.randint(1, 4)):
                    if d:
                        d[rng.randrange(min(len(d), 48 if k % 3 == 1 else len(d)))] = rng.randrange(256)
            name = os.path.join(work, "%s.%d" % (os.path.basename(path), k))
            with open(name, "wb") as f:
                f.write(d)
            out.append(name)
    return out
