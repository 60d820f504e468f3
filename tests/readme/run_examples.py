"""Runs the README's client examples, so that they stay true.

Usage: run_examples.py <source dir> <libtarvexu.so> <libtarvex.so> <JDBC archive directory>

Takes every fenced block of the "Client examples" section whose language is
python, perl, php, r or c, writes a private unixODBC configuration (the two
drivers under their installed names, the data sources of
packaging/odbc.ini.sample.in with a temporary home) and runs each example in
a process of its own. Each must exit 0 and print SYSTABLES, a table of
Derby's catalog that every example lists. Exits 0 when all pass, 1 otherwise.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from time_budget import seconds  # noqa: E402

RUNNERS = {
    "python": lambda f: ["/usr/bin/python3", f],
    "perl": lambda f: ["perl", f],
    "php": lambda f: ["php", f],
    "r": lambda f: ["Rscript", f],
}
SUFFIX = {"python": ".py", "perl": ".pl", "php": ".php", "r": ".R", "c": ".c"}


def examples(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("\n## Client examples\n")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    return re.findall(r"^```(python|perl|php|r|c)\n(.*?)^```$", section, re.S | re.M)


def configure(src, libu, lib8, zqlibs, work):
    home = os.path.join(work, "home")
    os.makedirs(home)
    with open(os.path.join(work, "odbcinst.ini"), "w") as f:
        f.write("[Tarvex Unicode]\nDriver=%s\nDontDLClose=1\nThreading=2\n\n"
                "[Tarvex]\nDriver=%s\nDontDLClose=1\nThreading=2\n" % (libu, lib8))
    sample = open(os.path.join(src, "packaging", "odbc.ini.sample.in"), encoding="utf-8").read()
    with open(os.path.join(home, ".odbc.ini"), "w", encoding="utf-8") as f:
        f.write(sample.replace("$HOME", home))
    with open(os.path.join(work, "registry.ini"), "w") as f:
        f.write("[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\nZQLibs=%s\n" % zqlibs)
    opts = "-Dderby.system.home=%s -Dderby.stream.error.file=%s/derby.log" % (work, work)
    extra = os.environ.get("TARVEX_TEST_JVM_OPTS", "")
    env = dict(os.environ)
    env.update({"ODBCSYSINI": work, "ODBCINI": os.path.join(home, ".odbc.ini"), "HOME": home,
                "QRX_REGISTRY": os.path.join(work, "registry.ini"),
                "QRX_JVM_OPTS": opts + (" " + extra if extra else "")})
    env.pop("QRX_DEBUGFILE", None)
    return env


def run(lang, code, work, env):
    path = os.path.join(work, "example" + SUFFIX[lang])
    with open(path, "w", encoding="utf-8") as f:
        f.write(code)
    if lang == "c":
        exe = os.path.join(work, "example")
        built = subprocess.run(["cc", path, "-o", exe, "-lodbc"], capture_output=True, text=True)
        if built.returncode != 0:
            return built.returncode, built.stdout + built.stderr
        cmd = [exe]
    else:
        cmd = RUNNERS[lang](path)
    done = subprocess.run(cmd, env=env, cwd=work, capture_output=True, text=True, timeout=seconds(600))
    return done.returncode, done.stdout + done.stderr


def main():
    src, libu, lib8, zqlibs = sys.argv[1:5]
    found = examples(os.path.join(src, "README.md"))
    if len(found) < 6:
        print("expected at least six examples in the README, found %d" % len(found))
        return 1
    failures = 0
    for lang, code in found:
        work = tempfile.mkdtemp(prefix="tarvex-readme-")
        try:
            env = configure(src, libu, lib8, zqlibs, work)
            rc, out = run(lang, code, work, env)
            ok = rc == 0 and "SYSTABLES" in out
            print("%s %s example (exit %d)\n%s" % ("ok  " if ok else "FAIL", lang, rc, out))
            failures += 0 if ok else 1
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
