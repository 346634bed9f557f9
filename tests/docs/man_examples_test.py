#!/usr/bin/env python3
"""The EXAMPLES of both manual pages, run as a user would type them, in a
scratch directory holding the example modules: each "$ " line is a command
and the lines behind it, up to the next, what it prints on standard output;
a block with "MODULES =" is the Makefile; any other block is a script that
must end with status 0 and print nothing.

  man_examples_test.py SOURCE_DIR BIN_DIR...

Exit status 0 when every example holds, 1 when one does not, 77 (skipped)
when make or jq is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ROFF = [(r"\-", "-"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\e", "\\")]


def blocks(page):
    """The .EX blocks of the page's EXAMPLES section, as the reader sees them."""
    text = open(page, encoding="utf-8").read()
    section = text[text.index(".SH EXAMPLES"):text.index(".SH SEE ALSO")]
    found = []
    for body in re.findall(r"^\.EX\n(.*?)^\.EE\n", section, re.S | re.M):
        for code, char in ROFF:
            body = body.replace(code, char)
        found.append(body.splitlines())
    return found


def commands(lines):
    """(command, expected output lines) of a block of "$ " lines; a command
    ending in "|" goes on in the next line."""
    out = []
    for line in lines:
        if line.startswith("$ "):
            out.append([line[2:], []])
        elif out and out[-1][0].endswith("|") and not out[-1][1]:
            out[-1][0] += "\n" + line
        elif out:
            out[-1][1].append(line)
        else:
            raise ValueError("output before a command: %r" % line)
    return out


def main():
    source, bins = sys.argv[1], [os.path.abspath(b) for b in sys.argv[2:]]
    for tool in ("make", "jq"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/install-deps.sh installs it)" % tool)
            return SKIP
    env = {"PATH": os.pathsep.join(bins + ["/usr/bin", "/bin"]), "TZ": "UTC", "LC_ALL": "C",
           "SOURCE_DATE_EPOCH": "668077507"}
    failures = []
    ran = 0
    for page in ("kzlmak.1", "kzlinfo.1"):
        with tempfile.TemporaryDirectory() as work:
            for f in os.listdir(os.path.join(source, "examples")):
                shutil.copy(os.path.join(source, "examples", f), work)
            for lines in blocks(os.path.join(source, "man", page)):
                if any(l.startswith("$ ") for l in lines):
                    for command, want in commands(lines):
                        r = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=work, env=env,
                                           capture_output=True, text=True)
                        ran += 1
                        if r.stdout.splitlines() != want or r.returncode != 0:
                            failures.append("%s: %r printed %r (status %d, standard error %r), "
                                            "the page shows %r" % (page, command, r.stdout.splitlines(),
                                                                   r.returncode, r.stderr, want))
                elif any(l.startswith("MODULES =") for l in lines):
                    with open(os.path.join(work, "Makefile"), "w") as f:
                        f.write("\n".join(lines) + "\n")
                else:
                    r = subprocess.run(["bash", "-e", "-c", "\n".join(lines)], cwd=work, env=env,
                                       capture_output=True, text=True)
                    ran += 1
                    if r.returncode != 0 or r.stdout or r.stderr:
                        failures.append("%s: the script\n%s\nended with status %d, printing %r and %r"
                                        % (page, "\n".join(lines), r.returncode, r.stdout, r.stderr))
    for f in failures:
        print("FAIL " + f)
    print("%d examples run, %d failures" % (ran, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
