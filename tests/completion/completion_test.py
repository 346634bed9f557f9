#!/usr/bin/env python3
"""The shell completions of kzlmak and kzlinfo, loaded in a real bash and a
real zsh on a terminal, asked for completions as a user asks with TAB.

  completion_test.py COMPLETION_DIR KZLMAK KZLINFO

Every option that a program's --help names is offered too.

Exit status 0 when every case holds, 1 when one does not, 77 (skipped) when
a shell is missing (scripts/install-deps.sh installs zsh)."""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time

SKIP = 77

# Files in the directory the shells complete in: modules and libraries in
# both letter cases, a file of neither kind, and a directory.
FILES = ["A.COM", "b.com", "Lib.KZL", "other.kzl", "notes.txt"]
DIRS = ["sub"]

# (words typed, what the completion makes of the line when it is the only
# one, or the words it offers; words it must not offer).
CASES = [
    ("kzlmak --b", "kzlmak --build ", []),
    ("kzlmak --a", "kzlmak --add ", []),
    ("kzlmak --", ["--build", "--add", "--help", "--version"], ["--compact"]),
    ("kzlmak ", ["A.COM", "b.com", "Lib.KZL", "other.kzl", "sub/"], ["notes.txt"]),
    ("kzlmak A.COM ", ["Lib.KZL", "other.kzl", "/C", "sub/"], ["b.com", "notes.txt"]),
    ("kzlmak A.COM /C", "kzlmak A.COM /C ", []),
    ("kzlmak --build ", ["Lib.KZL", "other.kzl", "sub/"], ["A.COM", "b.com", "notes.txt"]),
    ("kzlmak --build --c", "kzlmak --build --compact ", []),
    ("kzlmak --add --compact ", ["Lib.KZL", "other.kzl"], ["A.COM", "b.com"]),
    ("kzlmak --build Lib.KZL ", ["A.COM", "b.com", "sub/"], ["other.kzl", "notes.txt", "/C"]),
    ("kzlmak --build Lib.KZL A.COM ", ["A.COM", "b.com"], ["other.kzl", "--compact"]),
    ("kzlmak -- A.COM ", ["Lib.KZL", "other.kzl"], ["/C", "b.com"]),
    ("kzlmak -- --", [], ["--build", "--help"]),
    ("kzlinfo --c", ["--check", "--codepage"], ["--json"]),
    ("kzlinfo --n", "kzlinfo --no-offsets ", []),
    ("kzlinfo --d", ["--diff", "--dot"], ["--check"]),
    ("kzlinfo --j", "kzlinfo --json ", []),
    ("kzlinfo --codepage 85", ["850", "852", "855", "857"], ["437"]),
    ("kzlinfo ", ["A.COM", "b.com", "Lib.KZL", "other.kzl", "sub/"], ["notes.txt"]),
    ("kzlinfo --check A.COM ", ["b.com", "Lib.KZL", "other.kzl"], ["notes.txt"]),
]


def clean(screen):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|[\x07\r]", "", screen)


# (the options a --help names, the lines whose TAB offers them together).
HELP_PROBES = []


def offered(screen):
    lines = screen.split("\n")
    return set(" ".join(lines[1:-1]).split()) | set(lines[-1].split()[1:])


class Shell:
    """An interactive shell on a pseudo-terminal."""

    def __init__(self, argv, setup, cwd, tabs, prompt):
        self.tabs = tabs
        self.prompt = prompt
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, {"TERM": "dumb", "PATH": "/usr/bin:/bin", "HOME": cwd,
                                      "LC_ALL": "C", "COLUMNS": "200", "LINES": "50"})
        self.send(setup + "\n")
        self.read_until("READY\r\n", 10)

    def send(self, text):
        os.write(self.fd, text.encode())

    def read(self, seconds, quiet=None):
        """What the shell writes within `seconds`; with `quiet`, only until
        it has written something and then nothing for that long."""
        out = b""
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], quiet or 0.05)
            if ready:
                try:
                    out += os.read(self.fd, 65536)
                except OSError:
                    break
            elif quiet and out:
                break
        return out.decode("utf-8", "replace")

    def read_until(self, mark, seconds):
        out = ""
        end = time.time() + seconds
        while mark not in out and time.time() < end:
            out += self.read(0.1)
        return out

    def complete(self, typed, done):
        """What the shell shows after the words typed and TAB (twice for
        bash, which lists the choices at the second): the screen as text,
        read until `done` holds of it (or a few seconds have passed)."""
        self.send(typed + "\t" * self.tabs)
        shown = ""
        end = time.time() + 5
        while time.time() < end:
            shown += self.read(0.1)
            if done(clean(shown)):
                break
        self.send("\x15")  # the line killed, for the next case
        self.read(0.3, quiet=0.1)
        return clean(shown)

    def close(self):
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)


def judge_help(shell_name, shell, failures):
    for options, probes in HELP_PROBES:
        words = set()
        for typed in probes:
            words |= offered(shell.complete(typed, lambda screen, t=typed: screen.endswith("\n" + t)
                                            or screen.endswith("\n" + shell.prompt + t)))
        for o in options:
            if o not in words:
                failures.append("%s: %s is not offered at %s" % (shell_name, o, " or ".join(map(repr, probes))))


def judge(shell_name, shell, failures):
    for typed, want, refused in CASES:
        if isinstance(want, str):
            def done(screen):
                return screen.endswith(want[len(typed):]) and len(screen) >= len(want)
        elif want:
            def done(screen):
                return screen.endswith("\n" + typed) or screen.endswith("\n" + shell.prompt + typed)
        else:
            # Nothing to wait for: a second for whatever the shell offers.
            begun = time.time()

            def done(screen):
                return time.time() - begun > 1
        shown = shell.complete(typed, done)
        lines = shown.split("\n")
        if isinstance(want, str):
            # The only completion: the line becomes it.
            if lines[-1] != want:
                failures.append("%s: %r gives the line %r, not %r (screen %r)"
                                % (shell_name, typed, lines[-1], want, shown))
            continue
        # The choices listed, between the line typed and the line again.
        words = set(" ".join(lines[1:-1]).split()) if len(lines) > 2 else set()
        if not want and len(lines) <= 2:
            words = set()
        for w in want:
            # bash lists the choices as file names, by what follows the
            # last "/": /C shows as C.
            if w not in words and not (shell_name == "bash" and w.startswith("/") and w[1:] in words):
                failures.append("%s: %r does not offer %s (screen %r)" % (shell_name, typed, w, shown))
        for w in refused:
            if w in words or lines[-1].endswith(w + " "):
                failures.append("%s: %r offers %s (screen %r)" % (shell_name, typed, w, shown))


def help_options(program):
    """The long options a program's --help names."""
    import subprocess
    text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    return sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text)))


def main():
    completion = os.path.abspath(sys.argv[1])
    kzlmak, kzlinfo = sys.argv[2], sys.argv[3]
    # Each program's options, as its help names them, are offered: at
    # "--", or for kzlmak's --compact behind --build.
    HELP_PROBES.extend([(help_options(kzlmak), ["kzlmak --", "kzlmak --build --"]),
                        (help_options(kzlinfo), ["kzlinfo --"])])
    bash, zsh = shutil.which("bash"), shutil.which("zsh")
    if not bash or not zsh:
        print("skipped: %s is not installed (scripts/install-deps.sh installs it)"
              % ("bash" if not bash else "zsh"))
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for f in FILES:
            open(os.path.join(work, f), "w").close()
        for d in DIRS:
            os.mkdir(os.path.join(work, d))
        shells = [
            ("bash", [bash, "--norc", "--noprofile", "-i"],
             "PS1='$ '; bind 'set bell-style none'; bind 'set completion-query-items 0'; "
             "bind 'set page-completions off'; "
             "source %s/kzlmak.bash; source %s/kzlinfo.bash; echo RE''ADY" % (completion, completion), 2,
             "$ "),
            ("zsh", [zsh, "-f", "-i"],
             "PS1='%% '; unsetopt prompt_sp; fpath=(%s $fpath); autoload -Uz compinit; "
             "compinit -u -D; LISTMAX=0; echo RE''ADY" % completion, 1, "% "),
        ]
        for name, argv, setup, tabs, prompt in shells:
            shell = Shell(argv, setup, work, tabs, prompt)
            try:
                judge(name, shell, failures)
                judge_help(name, shell, failures)
            finally:
                shell.close()
    for f in failures:
        print("FAIL " + f)
    print("%d cases in bash and zsh, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
