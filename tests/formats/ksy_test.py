"""doc/kzlmak_files.ksy: compiled to Python by kaitai-struct-compiler 0.10
and run with the kaitaistruct 0.10 runtime, the reader it generates reads
every committed example and test module and library, and the libraries
built from the examples, as kzlinfo --json does: the kind, every header
field, every slot, and every record's name and item offsets (and the
items' names, jump-table, core and tail words)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
import committed_files  # noqa: E402

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def skip(why):
    print("skipped: " + why)
    return SKIP


def node_path():
    """Where npm installs global packages, or nothing."""
    npm = shutil.which("npm")
    if not npm:
        return None
    r = subprocess.run([npm, "root", "-g"], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def stored(s):
    """The bytes of a name the generated reader decoded from code page 437."""
    return s.encode("cp437").hex()


class Compare:
    def __init__(self, path):
        self.path = path
        self.failures = []

    def same(self, what, ours, theirs):
        if ours != theirs:
            self.failures.append("%s: %s: the .ksy reader gives %r, kzlinfo %r" % (self.path, what, ours, theirs))

    def table(self, label, slots, table, library):
        self.same(label + " slots", len(slots), len(table["slots"]))
        for s, j in zip(slots, table["slots"]):
            where = "%s slot %d" % (label, j["slot"])
            self.same(where + " offset", s.at, j["at"])
            self.same(where + " menu name", stored(s.menu.name), j["name"]["hex"])
            if "same_record_as_slot" in j:
                continue
            words = [w for w in s.menu.items if w.at != 0]
            self.same(where + " item offsets", [w.at for w in words], [i["at"] for i in j["items"]])
            for w, i in zip(words, j["items"]):
                it, at = w.item, where + " item %d" % i["item"]
                self.same(at + " name", stored(it.name), i["name"]["hex"])
                self.same(at + " jump table", it.jump_table, i["jump_table"])
                self.same(at + " core", getattr(it, "core", None), i.get("core"))
                if library:
                    self.same(at + " loadable block", it.loadable_block, i.get("loadable_block"))
                    self.same(at + " cdlen", it.cdlen, i.get("cdlen"))

    def file(self, parsed, j):
        self.same("kind", parsed.is_library, j["kind"] == "library")
        if parsed.is_library:
            lib = parsed.library
            for k in ("vers", "chk", "tmmp", "nte", "ltjt", "gmmp", "nge", "lgjt"):
                self.same("header " + k, getattr(lib.header, k), j["header"][k])
            for label, slots, table in (("text", lib.text_slots, j["text_table"]),
                                        ("graphic", lib.graphic_slots, j["graphic_table"])):
                self.same(label + " table present", slots is not None, table is not None)
                if slots is not None and table is not None:
                    self.table(label, slots, table, True)
            # The version text is the entries' texts, each with its stamp.
            vh = j["version_history"]
            history = "".join(e["text"]["hex"] + (" ** %s ** \n" % e["stamp"]).encode().hex()
                              for e in vh["entries"]) + vh.get("not_stamped", {"hex": ""})["hex"]
            if lib.version_text is None:
                self.same("version text", "no version text", vh.get("damaged"))
            else:
                self.same("version text", stored(lib.version_text), history)
        else:
            mod = parsed.module
            for k in ("vers", "id", "mmp", "nme", "scode", "lcode", "ldata", "ljtab"):
                self.same("header " + k, getattr(mod.header, k), j["header"][k])
            v = j["version_text"]
            self.same("version text", None if mod.version_text is None else stored(mod.version_text),
                      None if v is None else v["hex"])
            self.same("body", mod.body, j["body"])
            self.same("loadable block", mod.loadable_block, j["loadable_block"])
            self.table("main-menu", mod.slots, j["main_menu_table"], False)


def main():
    a = committed_files.arguments()

    node = shutil.which("node") or shutil.which("nodejs")
    if not node:
        return skip("node is not installed (scripts/install-deps.sh installs nodejs and npm)")
    modules = node_path()
    env = dict(os.environ, NODE_PATH=modules or "")
    probe = subprocess.run([node, "-e", "require('kaitai-struct-compiler'); require('js-yaml')"], env=env,
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return skip("the npm packages kaitai-struct-compiler and js-yaml are not installed "
                    "(scripts/install-deps.sh installs them)")
    try:
        import kaitaistruct
    except ImportError:
        return skip("python3-kaitaistruct is not installed (scripts/install-deps.sh installs it)")
    if not kaitaistruct.__version__.startswith("0.10"):
        return skip("kaitaistruct %s is installed, the reader is generated for 0.10" % kaitaistruct.__version__)

    with tempfile.TemporaryDirectory() as work:
        ksy = os.path.join(a.source, "doc", "kzlmak_files.ksy")
        r = subprocess.run([node, os.path.join(HERE, "compile_ksy.js"), ksy, work], env=env,
                           capture_output=True, text=True)
        print(r.stdout.strip())
        if r.returncode != 0:
            print("FAIL " + r.stderr.strip())
            return 1
        if "kaitai-struct-compiler 0.10" not in r.stdout:
            print("FAIL the compiler is not version 0.10")
            return 1
        sys.path.insert(0, work)
        from kzlmak_files import KzlmakFiles

        paths = committed_files.committed(a.source) + committed_files.built(a.source, a.kzlmak, work)
        doc = json.loads(subprocess.run([a.kzlinfo, "--json"] + paths, env=committed_files.ENV,
                                        capture_output=True).stdout.decode("utf-8"))
        failures = []
        for path, j in zip(paths, doc["files"]):
            c = Compare(os.path.relpath(path, a.source) if path.startswith(a.source) else os.path.basename(path))
            try:
                c.file(KzlmakFiles.from_file(path), j)
            except Exception as e:  # the generated reader fails on the file
                c.failures.append("%s: the .ksy reader fails: %s: %s" % (c.path, type(e).__name__, e))
            failures += c.failures
        print("%d files read and compared" % len(paths))
        for f in failures:
            print("FAIL " + f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
