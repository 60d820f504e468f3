#!/usr/bin/env python3
"""Checks the include graph of the driver's libraries against their CMake
declarations: a file of a library may include its own folder's headers and
those of the libraries its tv_add_subsystem(... DEPENDS ...) names, nothing
else of the tree: no layer above it (a climbing include) and no layer below
the ones it names (a skipped one), whatever the compiler's include path
happens to let through. Both include forms are read: an angle-bracket include
finds a layer's header through the same include roots as a quoted one. An
include that walks up with ".." is refused whatever it reaches: it compiles
from the including file's own folder, past every include root. A layer this
library's own headers include must be named in PUBLIC_DEPENDS (whoever
includes those headers needs its include root), and a layer named there must
be one they include (else the library hands its consumers an include root
they should not reach).
usage: check-layers.py [ROOT]   (ROOT: the tree, default this script's ../)
Prints each offending include and exits 1 when there is one."""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
call = re.compile(r"tv_add_subsystem\(\s*(\w+)(.*?)\)", re.S)
include = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)

libs = {}  # folder (as include prefix) -> (library, set of libraries it names)
for top in ("src", "platform", "java"):
    for folder, _, files in os.walk(os.path.join(root, top)):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#[^\n]*", "", text)
        for m in call.finditer(text):
            words = m.group(2).split()
            named = {}
            for key in ("DEPENDS", "PUBLIC_DEPENDS"):
                named[key] = set()
                if key in words:
                    for w in words[words.index(key) + 1:]:
                        if w in ("SOURCES", "DEPENDS", "PUBLIC_DEPENDS", "INCLUDES", "JNI"):
                            break
                        named[key].add(w)
            rel = os.path.relpath(folder, root)
            prefix = rel[len("src/"):] if rel.startswith("src/") else rel
            libs[prefix] = (m.group(1), named["DEPENDS"] | named["PUBLIC_DEPENDS"], named["PUBLIC_DEPENDS"])

by_lib = {lib: prefix for prefix, (lib, _, _) in libs.items()}
problems = []
for prefix, (lib, deps, public) in sorted(libs.items()):
    folder = os.path.join(root, "src", prefix) if not prefix.startswith(("platform", "java")) else os.path.join(root, prefix)
    allowed = {prefix} | {by_lib[d] for d in deps if d in by_lib}
    from_headers = set()
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c", ".def", ".y", ".l")):
            continue
        path = os.path.join(folder, name)
        text = open(path, encoding="utf-8", errors="replace").read()
        for quoted, angled in include.findall(text):
            inc = quoted or angled
            if ".." in inc.split("/"):
                reached = os.path.relpath(os.path.normpath(os.path.join(folder, inc)), root)
                problems.append("%s: includes \"%s\" (%s), climbing out of its folder: name the header "
                                "from its layer's root" % (os.path.relpath(path, root), inc, reached))
                continue
            target = next((p for p in sorted(libs, key=len, reverse=True) if inc.startswith(p + "/")), None)
            if target is None or target == prefix:
                continue
            if target not in allowed:
                problems.append("%s: includes \"%s\", of %s, which %s does not name (it names: %s)"
                                % (os.path.relpath(path, root), inc, libs[target][0], lib,
                                   ", ".join(sorted(d for d in deps if d in by_lib)) or "none"))
            elif name.endswith((".h", ".hpp")):
                from_headers.add(libs[target][0])
                if libs[target][0] not in public:
                    problems.append("%s: a header including \"%s\", of %s, which %s names in DEPENDS, "
                                    "not PUBLIC_DEPENDS" % (os.path.relpath(path, root), inc, libs[target][0], lib))
    for extra in sorted(d for d in public - from_headers if d in by_lib):
        problems.append("%s: names %s in PUBLIC_DEPENDS, but none of its headers includes it"
                        % (lib, extra))
for p in problems:
    print(p)
if problems:
    sys.exit(1)
print("layers: %d libraries, every include within the layers each names" % len(libs))
