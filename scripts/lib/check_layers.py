#!/usr/bin/env python3
"""Checks the layer rules and house habits that CONTRIBUTING.md lists in its
two tables ("Layers: what each folder never includes" and "Habits"): the
tables are the rules, so what the document says is what is checked.

Every include spelling counts: quotes or angle brackets, "#  include",
a path relative to the including file or to the checkout (the build puts the
checkout on the include path). A Qt header reached through one of our own
headers counts as including Qt. With --build DIR, the build's
compile_commands.json is read too: a file of a folder that may not see Qt
gets no Qt include path.

Usage: check_layers.py [--build DIR]   (run from the checkout's top folder)
"""
import fnmatch
import json
import os
import re
import subprocess
import sys

CONTRIBUTING = "CONTRIBUTING.md"
LAYER_TABLE = "Layers: what each folder never includes"
HABIT_TABLE = "Habits"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc", ".ipp")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Qt[A-Za-z0-9]+/.*|Q[A-Z][A-Za-z0-9]*|q[a-z0-9_]+\.h|Q[A-Za-z0-9_]*/.*)$")
QT_INCLUDE_PATH = re.compile(r"(/qt[56]?(/|$)|/Qt[A-Za-z0-9]*(/|$)|/Qt[56][A-Za-z]*\.framework)")


class Rule:
    def __init__(self, folders, never, why, line):
        self.folders = folders  # [(pattern, excluded)]
        self.never = never  # [(pattern, excluded)]
        self.why = why
        self.line = line

    def covers(self, path):
        return Matches(self.folders, path)


def Cells(row):
    return [cell.strip() for cell in row.strip().strip("|").split("|")]


def Ticked(cell):
    """The backticked items of a table cell: `x/` or `!x/` (excluded)."""
    items = []
    for item in re.findall(r"`([^`]+)`", cell):
        items.append((item[1:], True) if item.startswith("!") else (item, False))
    if "Qt" in re.sub(r"`[^`]*`", "", cell).split():
        items.append(("Qt", False))
    return items


def PatternMatches(pattern, path):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    return fnmatch.fnmatchcase(path, pattern)


def Matches(items, path):
    """Whether the path matches an item that is not excluded and no excluded one."""
    hit = any(not excluded and PatternMatches(p, path) for p, excluded in items)
    return hit and not any(excluded and PatternMatches(p, path) for p, excluded in items)


def ReadTable(lines, title):
    """The rows (cells, line number) of the table under the heading `title`."""
    heading = None
    for number, line in enumerate(lines):
        if line.startswith("#") and line.lstrip("#").strip() == title:
            heading = number
            break
    if heading is None:
        sys.exit(f"check-layers: {CONTRIBUTING} has no section \"{title}\"")
    rows = []
    for number in range(heading + 1, len(lines)):
        line = lines[number]
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append((Cells(line), number + 1))
        elif rows:
            break
    # The header row and the rule under it are no rules.
    rows = rows[2:]
    if not rows:
        sys.exit(f"check-layers: the table \"{title}\" in {CONTRIBUTING} has no rows")
    return rows


def ReadRules():
    with open(CONTRIBUTING, encoding="utf-8") as document:
        lines = document.read().splitlines()
    layers = []
    for cells, line in ReadTable(lines, LAYER_TABLE):
        if len(cells) != 3:
            sys.exit(f"check-layers: {CONTRIBUTING}:{line}: a layer rule has three cells")
        layers.append(Rule(Ticked(cells[0]), Ticked(cells[1]), cells[2], line))
    habits = []
    for cells, line in ReadTable(lines, HABIT_TABLE):
        if len(cells) != 3:
            sys.exit(f"check-layers: {CONTRIBUTING}:{line}: a habit has three cells")
        patterns = [re.compile(p) for p, _ in Ticked(cells[1]) if p != "Qt"]
        habits.append(Rule(Ticked(cells[0]), patterns, cells[2], line))
    return layers, habits


def TrackedFiles():
    listed = subprocess.run(["git", "ls-files", "-z"], check=True, capture_output=True).stdout
    return sorted(f for f in listed.decode().split("\0") if f)


def Resolve(including, spelling, bracket, tracked):
    """The checkout's file an include names, or None for one outside it."""
    candidates = [os.path.normpath(spelling)]
    if bracket == '"':
        candidates.insert(0, os.path.normpath(os.path.join(os.path.dirname(including), spelling)))
    for candidate in candidates:
        if candidate in tracked:
            return candidate
    return None


def ReadSources(sources):
    """Each source's lines, read once for every check."""
    texts = {}
    for path in sources:
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                texts[path] = source.read().splitlines()
        except FileNotFoundError:
            continue  # deleted in the work tree, still in the index
    return texts


def ReadIncludes(texts, tracked):
    """Per source: [(line, spelling, file in the checkout or None)]."""
    includes = {}
    for path, lines in texts.items():
        found = []
        for number, text in enumerate(lines, 1):
            match = INCLUDE.match(text)
            if match:
                bracket, spelling = match.groups()
                found.append((number, spelling, Resolve(path, spelling, bracket, tracked)))
        includes[path] = found
    return includes


def QtReachers(includes):
    """Our headers that include Qt, directly or through other headers of ours."""
    reaches = {path for path, found in includes.items() if any(t is None and QT_HEADER.match(s) for _, s, t in found)}
    changed = True
    while changed:
        changed = False
        for path, found in includes.items():
            if path not in reaches and any(t in reaches for _, _, t in found):
                reaches.add(path)
                changed = True
    return reaches


def Violation(rule, spelling, target, qt_reachers):
    if ("Qt", False) in rule.never:
        if target is None and QT_HEADER.match(spelling):
            return "Qt"
        if target in qt_reachers:
            return f"Qt, through {target}"
    return target if target is not None and Matches(rule.never, target) else None


def CheckLayers(rules, includes, qt_reachers):
    failures = []
    for rule in rules:
        hits = []
        for path, found in includes.items():
            if not rule.covers(path):
                continue
            for number, spelling, target in found:
                what = Violation(rule, spelling, target, qt_reachers)
                if what:
                    hits.append(f"    {path}:{number}: {spelling} ({what})")
        if hits:
            failures.append(f"check-layers: {rule.why} ({CONTRIBUTING}:{rule.line}):\n" + "\n".join(hits))
    return failures


def CheckHabits(habits, texts):
    failures = []
    for habit in habits:
        hits = []
        for path, lines in texts.items():
            if not habit.covers(path):
                continue
            for number, text in enumerate(lines, 1):
                if any(p.search(text) for p in habit.never):
                    hits.append(f"    {path}:{number}: {text.strip()}")
        if hits:
            failures.append(f"check-layers: {habit.why} ({CONTRIBUTING}:{habit.line}):\n" + "\n".join(hits))
    return failures


def CheckCrossFixtures(includes):
    """A test reaches another folder's fixtures only through tests/support/."""
    hits = []
    for path, found in includes.items():
        for number, spelling, _ in found:
            match = re.match(r"(.+?)/tests/", spelling)
            if match and not path.startswith(match.group(1) + "/"):
                hits.append(f"    {path}:{number}: {spelling}")
    if not hits:
        return []
    return ["check-layers: a shared test fixture belongs in tests/support/:\n" + "\n".join(hits)]


def CheckBuild(rules, build):
    """No file of a folder that may not see Qt is compiled with a Qt include path."""
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
            entries = json.load(commands)
    except (OSError, ValueError) as error:
        return [f"check-layers: cannot read {build}/compile_commands.json: {error}"]
    top = os.getcwd() + "/"
    no_qt = [rule for rule in rules if ("Qt", False) in rule.never]
    hits = set()
    for entry in entries:
        path = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
        if not path.startswith(top):
            continue
        relative = path[len(top) :]
        if not any(rule.covers(relative) for rule in no_qt):
            continue
        words = entry.get("arguments") or entry.get("command", "").split()
        folders = [w for w in words if w.startswith(("-I", "-isystem", "/"))] + [
            words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-I", "-isystem", "-iquote")
        ]
        if any(QT_INCLUDE_PATH.search(f) for f in folders):
            hits.add(f"    {relative}")
    if not hits:
        return []
    return ["check-layers: these files of folders that link no Qt are compiled with a Qt include path:\n"
            + "\n".join(sorted(hits))]


def main(arguments):
    build = None
    if arguments[:1] == ["--build"] and len(arguments) == 2:
        build = arguments[1]
    elif arguments:
        sys.exit("usage: check_layers.py [--build DIR]")
    layers, habits = ReadRules()
    tracked = TrackedFiles()
    texts = ReadSources(f for f in tracked if f.endswith(SOURCE_SUFFIXES))
    includes = ReadIncludes(texts, set(tracked))
    failures = CheckLayers(layers, includes, QtReachers(includes))
    failures += CheckHabits(habits, texts)
    failures += CheckCrossFixtures(includes)
    if build:
        failures += CheckBuild(layers, build)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    print("check-layers: every include points down" + (" and the build agrees" if build else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
