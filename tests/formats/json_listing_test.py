"""kzlinfo --json: every committed example and test file, the libraries
built from the examples and damaged copies of them give documents that
follow doc/kzlinfo.schema.json and carry the same facts as the text
listing and the check lines: the listing and the check rendered from the
document are kzlinfo's own, byte for byte."""

import json
import os
import re
import subprocess
import sys
import tempfile

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
import committed_files  # noqa: E402

SKIP = 77


def needs_escape(b):
    return b < 0x20 or b == 0x7F or b in (0x22, 0x5C)


def show_cp437(data):
    out = []
    for b in data:
        if b >= 0x80:
            out.append(bytes([b]).decode("cp437"))
        elif needs_escape(b):
            out.append("\\x%02x" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def show_raw(data):
    return "".join("\\x%02x" % b if b >= 0x80 or needs_escape(b) else chr(b) for b in data)


def hexw(v):
    return "0x%04x" % v


class Listing:
    """The text listing, rendered from one file of the document."""

    def __init__(self):
        self.lines = []

    def put(self, depth, key, value=""):
        self.lines.append("  " * depth + key + ":" + (" " + value if value != "" else ""))

    def quoted(self, t):
        # The text is the stored bytes converted: the hex must agree.
        shown = show_cp437(bytes.fromhex(t["hex"]))
        if t["text"] != shown:
            raise AssertionError("text %r is not the bytes %s shown (%r)" % (t["text"], t["hex"], shown))
        return '"' + t["text"] + '"'

    def table(self, depth, t):
        for m in t["slots"]:
            self.put(depth, "slot %d" % m["slot"], hexw(m["at"]))
            if "name" in m:
                self.put(depth + 1, "menu name", self.quoted(m["name"]))
            if "same_record_as_slot" in m:
                self.put(depth + 1, "same record as slot", str(m["same_record_as_slot"]))
            for f in m["items"]:
                self.item(depth + 1, f)
            if "damaged" in m:
                self.put(depth + 1, "damaged", m["damaged"])
        if "damaged" in t:
            self.put(depth, "damaged", t["damaged"])

    def item(self, depth, f):
        self.put(depth, "item %d" % f["item"], hexw(f["at"]))
        if "name" in f:
            self.put(depth + 1, "item name", self.quoted(f["name"]))
        if f.get("jump_table", 0) != 0:
            self.put(depth + 1, "jump table", hexw(f["jump_table"]))
            if "loadable_block" in f:
                self.put(depth + 1, "loadable block", hexw(f["loadable_block"]))
            if "cdlen" in f:
                self.put(depth + 1, "cdlen", hexw(f["cdlen"]))
        elif "core" in f:
            self.put(depth + 1, "core", hexw(f["core"]))
        if "damaged" in f:
            self.put(depth + 1, "damaged", f["damaged"])

    def module(self, f):
        h = f["header"]
        for k in ("vers", "id", "mmp", "nme", "scode", "lcode", "ldata", "ljtab"):
            self.put(1, k, str(h[k]) if k == "nme" else hexw(h[k]))
        v = f["version_text"]
        if v is None:
            self.put(0, "version text", "none")
        elif "damaged" in v:
            self.put(0, "version text", v["damaged"])
        else:
            self.put(0, "version text", self.quoted(v))
        if f["layout_rule"] == "kept":
            self.put(0, "layout rule", "kept")
        elif v is not None and "damaged" in v:
            self.put(0, "layout rule", "broken: version text not terminated")
        else:
            vlen = 0 if v is None else len(v["hex"]) // 2
            self.put(0, "layout rule", "broken: table at %s, version text ends at %s"
                     % (hexw(h["mmp"]), hexw(16 + vlen)))
        self.put(0, "body", hexw(f["body"]))
        self.put(0, "loadable block", hexw(f["loadable_block"]))
        self.put(0, "cdlen", hexw(f["cdlen"]))
        self.put(0, "main-menu table", hexw(f["main_menu_table"]["at"]))
        self.table(1, f["main_menu_table"])

    @staticmethod
    def slot_names(refs):
        return ", ".join("%s %d" % (r["table"], r["slot"]) for r in refs)

    def library(self, f):
        room = f["room"]
        self.put(0, "room")
        self.put(1, "free", hexw(room["free"]))
        self.put(1, "largest module", hexw(room["largest_module"]))
        self.put(1, "stamp length", str(room["stamp_length"]))
        if "damaged" in f:
            self.put(0, "damaged", f["damaged"])
            return
        h = f["header"]
        self.put(0, "header")
        for k in ("vers", "chk", "tmmp", "nte", "ltjt", "gmmp", "nge", "lgjt"):
            self.put(1, k, str(h[k]) if k in ("nte", "nge") else hexw(h[k]))
        for key, label in (("text_table", "text table"), ("graphic_table", "graphic table")):
            t = f[key]
            self.put(0, label, "none" if t is None else hexw(t["at"]))
            if t is not None:
                self.table(1, t)
        self.put(0, "packed modules", str(len(f["packed_modules"])))
        for n, m in enumerate(f["packed_modules"], 1):
            if m["module"] != n:
                raise AssertionError("module numbered %d at place %d" % (m["module"], n))
            self.put(1, "module %d" % n, m["kind"])
            self.put(2, "body", hexw(m["body"]))
            self.put(2, "loadable block", hexw(m["loadable_block"]))
            self.put(2, "cdlen", hexw(m["cdlen"]))
            self.put(2, "menus", self.slot_names(m["menus"]) or "none")
        if f["menus_outside_every_module"]:
            self.put(1, "menus outside every module", self.slot_names(f["menus_outside_every_module"]))
        vh = f["version_history"]
        if "damaged" in vh:
            self.put(0, "version history", "0")
            self.put(1, "damaged", vh["damaged"])
        else:
            self.put(0, "version history", str(len(vh["entries"])))
            for e in vh["entries"]:
                self.put(1, "entry %d" % e["entry"], self.quoted(e["text"]))
                self.put(2, "stamp", e["stamp"])
            if "not_stamped" in vh:
                self.put(1, "not stamped", self.quoted(vh["not_stamped"]))
        self.put(0, "duplicates", str(len(f["duplicates"])))
        for d in f["duplicates"]:
            self.put(1, "duplicate %d" % d["duplicate"], self.quoted(d["name"]))
            self.put(2, "table", d["table"])
            self.put(2, "slot", str(d["slot"]))
            self.put(2, "kept slot", str(d["kept_slot"]))

    def file(self, f):
        self.put(0, "file", f["file"])
        self.put(0, "kind", f["kind"])
        self.put(0, "length", hexw(f["length"]))
        if f["kind"] == "library":
            self.library(f)
        elif f["kind"] != "unknown":
            self.put(0, "header")
            self.module(f)
        return "\n".join(self.lines) + "\n"


def check_lines(f):
    """The check lines of one file, rendered from the document (none for a
    file that could not be read: its line goes to standard error)."""
    if "error" in f:
        return ""
    if f["sound"] != (not f["problems"]):
        raise AssertionError("%s: sound is %r with %d problems" % (f["file"], f["sound"], len(f["problems"])))
    if not f["problems"]:
        return f["file"] + ": ok\n"
    out = ""
    for p in f["problems"]:
        # The steps give back the path: words, offset, name as the stored bytes.
        parts = []
        for s in p["path"]:
            part = s["step"]
            if "at" in s:
                part += " " + "@" + hexw(s["at"])
            if "name" in s:
                part += ' "' + show_raw(bytes.fromhex(s["name"]["hex"])) + '"'
            parts.append(part)
        if not re.fullmatch("(?: > |, )".join(map(re.escape, parts)), p["where"]):
            raise AssertionError("steps %r do not make the path %r" % (parts, p["where"]))
        out += f["file"] + ": " + (p["where"] + ": " if p["where"] else "") + p["what"] + "\n"
    return out


def kzlinfo(binary, args):
    return subprocess.run([binary] + args, env=committed_files.ENV, capture_output=True)


def main():
    a = committed_files.arguments()
    try:
        import jsonschema
    except ImportError:
        print("skipped: python3-jsonschema is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    with open(os.path.join(a.source, "doc", "kzlinfo.schema.json")) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    jsonschema.Draft202012Validator.check_schema(schema)

    failures = []
    # The manual's JSON section names every member the schema knows.
    with open(os.path.join(a.source, "man", "kzlinfo.1")) as f:
        man = f.read()
    section = man[man.index(".SH JSON"):man.index(".SH MESSAGES")]
    # Members are set in bold: the words of the .B and .BR lines.
    documented = set()
    for line in section.splitlines():
        if line.startswith((".B ", ".BR ")):
            documented.update(re.findall(r"[a-z_]+", line[3:]))
    members = set()

    def collect(node):
        if isinstance(node, dict):
            members.update(node.get("properties", {}).keys())
            members.update(node.get("required", []))
            for v in node.values():
                collect(v)
        elif isinstance(node, list):
            for v in node:
                collect(v)

    collect(schema)
    for m in sorted(members - documented):
        failures.append("the manual's JSON section does not name the member %s" % m)
    keys = set()

    def keys_of(node):
        if isinstance(node, dict):
            keys.update(node.keys())
            for v in node.values():
                keys_of(v)
        elif isinstance(node, list):
            for v in node:
                keys_of(v)

    with tempfile.TemporaryDirectory() as work:
        good = committed_files.committed(a.source) + committed_files.built(a.source, a.kzlmak, work)
        groups = [("committed and built", good),
                  ("damaged copies", committed_files.damaged(good, work)),
                  ("a file that cannot be read", [os.path.join(work, "NONE.KZL")] + good[:1])]
        for label, paths in groups:
            doc_run = kzlinfo(a.kzlinfo, ["--json"] + paths)
            listing_run = kzlinfo(a.kzlinfo, paths)
            check_run = kzlinfo(a.kzlinfo, ["--check"] + paths)
            json_check_run = kzlinfo(a.kzlinfo, ["--json", "--check"] + paths)
            doc = json.loads(doc_run.stdout.decode("utf-8"))
            keys_of(doc)
            errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
            for e in errors[:5]:
                failures.append("%s: schema: %s at %s" % (label, e.message[:300], list(e.path)))
            if len(doc["files"]) != len(paths):
                failures.append("%s: %d files for %d arguments" % (label, len(doc["files"]), len(paths)))
                continue
            try:
                listing = "\n".join(Listing().file(f) for f in doc["files"] if "error" not in f)
                checks = "".join(check_lines(f) for f in doc["files"])
                unread = "".join("kzlinfo: %s: %s\n" % (f["file"], f["error"])
                                 for f in doc["files"] if "error" in f)
            except (AssertionError, KeyError) as e:
                failures.append("%s: %s" % (label, e))
                continue
            text = listing_run.stdout.decode("utf-8")
            if listing != text:
                ours, theirs = listing.splitlines(), text.splitlines()
                k = next((i for i, (x, y) in enumerate(zip(ours, theirs)) if x != y), min(len(ours), len(theirs)))
                failures.append("%s: listing from the document differs at line %d: %r, kzlinfo: %r"
                                % (label, k + 1, ours[k:k + 1], theirs[k:k + 1]))
            if checks != check_run.stdout.decode("utf-8"):
                failures.append("%s: check lines from the document differ from kzlinfo --check" % label)
            # Standard error: a line for each file that could not be read.
            for mode, run in (("listing", listing_run), ("--check", check_run), ("--json", doc_run)):
                said = "".join(l + "\n" for l in run.stderr.decode("utf-8").splitlines()
                               if ": cannot read: " in l)
                if said != unread:
                    failures.append("%s: %s says on standard error %r, the document %r"
                                    % (label, mode, said, unread))
            if json_check_run.stdout != doc_run.stdout:
                failures.append("%s: --json --check gives another document" % label)
            if doc_run.returncode != listing_run.returncode:
                failures.append("%s: --json exits %d, the listing %d" % (label, doc_run.returncode, listing_run.returncode))
            if json_check_run.returncode != check_run.returncode:
                failures.append("%s: --json --check exits %d, --check %d"
                                % (label, json_check_run.returncode, check_run.returncode))
            # One file at a time gives the same objects as all together.
            for path, f in list(zip(paths, doc["files"]))[:: max(1, len(paths) // 8)]:
                one = json.loads(kzlinfo(a.kzlinfo, ["--json", path]).stdout.decode("utf-8"))
                if one != {"schema": "kzlinfo/1", "files": [f]}:
                    failures.append("%s: %s alone gives another object" % (label, path))
            print("%s: %d files, %d problems" % (label, len(paths), sum(len(f.get("problems", [])) for f in doc["files"])))
    # kzlinfo --diff --json: the differences follow the schema too, and
    # say the same as the unified diff: its removed and added lines, a
    # changed value being one of each.
    with tempfile.TemporaryDirectory() as work:
        steps = committed_files.built(a.source, a.kzlmak, work)
        pairs = list(zip(steps, steps[1:])) + [(steps[0], steps[0])]
        for old, new in pairs:
            run = kzlinfo(a.kzlinfo, ["--diff", "--json", old, new])
            text = kzlinfo(a.kzlinfo, ["--diff", old, new])
            doc = json.loads(run.stdout.decode("utf-8"))
            keys_of(doc)
            for e in list(validator.iter_errors(doc))[:5]:
                failures.append("diff %s %s: schema: %s at %s" % (old, new, e.message[:300], list(e.path)))
            d = doc["diff"]
            lines = text.stdout.decode("utf-8").splitlines()[2:]
            minus = sum(1 for l in lines if l.startswith("-"))
            plus = sum(1 for l in lines if l.startswith("+"))
            if (len(d["removed"]) + len(d["changed"]), len(d["added"]) + len(d["changed"])) != (minus, plus):
                failures.append("diff %s %s: the document's changes are not the diff's lines" % (old, new))
            if d["same"] != (run.returncode == 0) or run.returncode != text.returncode:
                failures.append("diff %s %s: same %r, exit %d and %d" % (old, new, d["same"], run.returncode, text.returncode))
        print("diffs: %d pairs" % len(pairs))
    for k in sorted(keys - members):
        failures.append("the document has a member %s that the schema does not know" % k)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
