"""The program's catalogues (translations/kxbrl_*.ts) against the texts of its sources.

    catalogues.py update   refreshes every catalogue from main/ and qml/ with lupdate: new texts come
                           in unfinished, texts gone from the sources leave; in the English catalogue
                           a new text without plural forms reads as its source.
    catalogues.py check    fails, naming the texts, when a text of the sources has no finished
                           translation in a catalogue, when a catalogue holds texts the sources no
                           longer have, or when a translation drops or adds a placeholder.

Both read the sources as lupdate does, so what the check asks for is what lupdate finds; the check
works on copies and leaves the catalogues as they are. Standard library only; run it with the
system's Python (`/usr/bin/python3`) or through `make translations`.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = ["main", "qml"]
CATALOGUE = re.compile(r"^kxbrl_[A-Za-z]+\.ts$")
# "%1" to "%99" and the count "%n"; "%L1" reads like "%1".
PLACEHOLDER = re.compile(r"%L?(\d{1,2}|n)")
# A translate() whose context is a name rather than a literal: lupdate skips its text, which would
# then be shown untranslated without the check ever hearing of it.
HIDDEN_TEXT = re.compile(r"\btranslate\(\s*[A-Za-z_][\w:]*\s*,\s*\"")
SOURCE_FILE = re.compile(r"\.(cpp|h)$")
UPDATE_HINT = ("Run `make translations` (or `/usr/bin/python3 translations/catalogues.py update`), "
               "translate what it leaves unfinished in translations/kxbrl_*.ts, then check again.")


def catalogue_paths(folder):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder) if CATALOGUE.match(name))


def run_lupdate(lupdate, root, catalogues, keep_obsolete):
    """lupdate over the sources into `catalogues`; returns its warnings about our own sources.

    The include path is the tree's root, as the sources include their headers: without it lupdate
    cannot see that a class lies in a namespace and files its texts under the bare class name,
    where tr() at run time never looks."""
    command = [lupdate, "-I", root, "-locations", "none", "-silent"]
    if not keep_obsolete:
        command.append("-no-obsolete")
    command += [os.path.join(root, folder) for folder in SOURCES] + ["-ts"] + catalogues
    done = subprocess.run(command, cwd=root, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("lupdate failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    ours = tuple(os.path.join(root, folder) + os.sep for folder in SOURCES)
    return [line for line in (done.stdout + done.stderr).splitlines() if line.startswith(ours)]


def hidden_texts(root):
    """The texts lupdate cannot see, as "file:line: code"."""
    found = []
    for folder in SOURCES:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not SOURCE_FILE.search(name):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as source:
                    # Calls wrap: a line and the next one together.
                    lines = source.read().splitlines() + [""]
                for number, (line, following) in enumerate(zip(lines, lines[1:]), start=1):
                    spans = HIDDEN_TEXT.search(line + " " + following.strip()) and not HIDDEN_TEXT.search(following)
                    if HIDDEN_TEXT.search(line) or spans:
                        found.append("%s:%d: %s" % (os.path.relpath(path, root), number, line.strip()))
    return found


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text or ""))


def describe(context, source):
    return "%s: \"%s\"" % (context, source.replace("\n", "\\n"))


def problems_of(path):
    """What keeps the catalogue at `path` (as lupdate has just merged it) from being complete."""
    problems = []
    language = ET.parse(path).getroot()
    for context in language.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "unfinished"
            where = describe(name, source)
            if kind in ("obsolete", "vanished"):
                problems.append("no longer in the sources: " + where)
                continue
            if message.get("numerus") == "yes":
                forms = [form.text or "" for form in translation.iter("numerusform")]
            else:
                forms = [translation.text or ""] if translation is not None else [""]
            if kind == "unfinished" or not forms or any(not form.strip() for form in forms):
                problems.append("not translated: " + where)
                continue
            wanted = placeholders(source)
            for form in forms:
                if placeholders(form) != wanted:
                    problems.append("placeholders %s where the source has %s: %s -> \"%s\""
                                    % (placeholders(form), wanted, where, form.replace("\n", "\\n")))
    return problems


def check(lupdate, root):
    folder = os.path.join(root, "translations")
    catalogues = catalogue_paths(folder)
    if not catalogues:
        return ["no catalogue kxbrl_*.ts in " + folder]
    problems = ["a text lupdate cannot see (give it QT_TRANSLATE_NOOP with its context): " + where
                for where in hidden_texts(root)]
    with tempfile.TemporaryDirectory(prefix="kxbrl-check-") as scratch:
        copies = [shutil.copy(path, scratch) for path in catalogues]
        extracted = os.path.join(scratch, "sources.ts")
        warnings = run_lupdate(lupdate, root, copies + [extracted], keep_obsolete=True)
        problems += ["lupdate cannot read: " + line for line in warnings]
        found = sum(1 for _ in ET.parse(extracted).getroot().iter("message"))
        if found == 0:
            problems.append("lupdate found no text in " + ", ".join(SOURCES))
        for copy in copies:
            problems += [os.path.basename(copy) + ": " + problem for problem in problems_of(copy)]
    return problems


def read_as_source(path):
    """In the English catalogue a text without plural forms reads as it is written; its plural
    forms ("1 minute" against "2 minutes") are left for a person."""
    tree = ET.parse(path)
    filled = 0
    for message in tree.getroot().iter("message"):
        translation = message.find("translation")
        if message.get("numerus") == "yes" or translation is None:
            continue
        # lupdate may have put a guess from a like text there.
        if translation.get("type") == "unfinished":
            translation.text = message.findtext("source")
            del translation.attrib["type"]
            filled += 1
    if filled:
        write_catalogue(tree, path)
    return filled


def write_catalogue(tree, path):
    # Any valid form will do: the update's second lupdate run writes it back in lupdate's own.
    scratch = path + ".new"
    tree.write(scratch, encoding="utf-8", xml_declaration=True)
    with open(scratch, "rb+") as out:
        os.fsync(out.fileno())
    os.replace(scratch, path)


def update(lupdate, root):
    catalogues = catalogue_paths(os.path.join(root, "translations"))
    warnings = run_lupdate(lupdate, root, catalogues, keep_obsolete=False)
    for line in warnings:
        print("lupdate cannot read: " + line, file=sys.stderr)
    english = os.path.join(root, "translations", "kxbrl_en.ts")
    if english in catalogues and read_as_source(english):
        run_lupdate(lupdate, root, catalogues, keep_obsolete=False)
    return warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["update", "check"])
    parser.add_argument("--lupdate", default=shutil.which("lupdate") or "/usr/lib/qt5/bin/lupdate")
    parser.add_argument("--root", default=ROOT, help="the source tree (default: this file's)")
    arguments = parser.parse_args()
    if arguments.command == "update":
        warnings = update(arguments.lupdate, arguments.root)
        for path in catalogue_paths(os.path.join(arguments.root, "translations")):
            for problem in problems_of(path):
                print("%s: %s" % (os.path.basename(path), problem))
        return 1 if warnings else 0
    problems = check(arguments.lupdate, arguments.root)
    for problem in problems:
        print(problem)
    if problems:
        print("\n%d text(s) to mend. %s" % (len(problems), UPDATE_HINT))
        return 1
    print("Every text of %s is translated in every catalogue." % " and ".join(SOURCES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
