"""ninja for the road test: the build step of the demo scripts in a copy of the
checkout. Each target the script names is looked up in the graph of the real
build, and the files it makes are linked into the copy's build directory at their
own paths, so a program that none of the named targets makes is missing there.
The window programs of the road are linked to the road driver, which stands in
for them.

    road_ninja.py -C <build directory> <target>...

Environment: ROAD_NINJA (the real ninja), ROAD_BUILD (the real build directory),
ROAD_DRIVER (the road driver) and ROAD_WORK (where the calls are logged).
"""
import os
import subprocess
import sys

WINDOW_PROGRAMS = {
    "tools/gatewaysetup/gatewaysetup",
    "tools/livemonitor/livemonitor",
    "tools/netlocator/netlocator",
    "tools/regmapper/regmapper",
}


def query(build, target):
    """The rule of the edge that makes target and its explicit inputs; None for a
    name the graph does not know."""
    # -n: the tool reads the build logs without ever writing them back.
    run = subprocess.run([os.environ["ROAD_NINJA"], "-n", "-C", build, "-t", "query", target],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None
    rule, inputs, part = None, [], None
    for line in run.stdout.splitlines()[1:]:
        text = line.strip()
        if line.startswith("  input: "):
            rule, part = text[len("input: "):], "inputs"
        elif line.startswith("  outputs:"):
            part = "outputs"
        elif part == "inputs" and line.startswith("    ") and not text.startswith("|"):
            inputs.append(os.path.relpath(text, build) if os.path.isabs(text) else text)
    return rule, inputs


def made_by(build, target, seen):
    """The files that building target makes, through its phony edges."""
    if target in seen:
        return []
    seen.add(target)
    found = query(build, target)
    if found is None:
        return None
    rule, inputs = found
    if rule != "phony":
        return [target]
    files = []
    for name in inputs:
        files += made_by(build, name, seen) or []
    return files


def main(argv):
    if len(argv) < 3 or argv[0] != "-C":
        print("road_ninja.py: usage: -C <dir> <target>...", file=sys.stderr)
        return 1
    copy, targets = argv[1], argv[2:]
    build = os.environ["ROAD_BUILD"]
    with open(os.path.join(os.environ["ROAD_WORK"], "ninja.log"), "a") as log:
        log.write(" ".join(targets) + "\n")
    seen = set()
    for target in targets:
        files = made_by(build, target, seen)
        if files is None:
            print("ninja: error: unknown target '%s'" % target, file=sys.stderr)
            return 1
        for rel in files:
            real = os.path.join(build, rel)
            if not os.path.exists(real):
                print("ninja: %s of %s is not built in %s" % (rel, target, build), file=sys.stderr)
                return 1
            link = os.path.join(copy, rel)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.environ["ROAD_DRIVER"] if rel in WINDOW_PROGRAMS else real, link)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
