"""translations/catalogues.py on a small tree of its own: a QML file, a C++ class in a nested
namespace and the two catalogues, brought up to date by the update and then spoilt one way per case;
the check must name what was spoilt, and pass the tree as the update and a translator left it."""
import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "translations"))

import catalogues  # noqa: E402

LUPDATE = os.environ.get("BRINDLE_LUPDATE") or shutil.which("lupdate") or "/usr/lib/qt5/bin/lupdate"

HEADER = """#pragma once
#include <QObject>
namespace app::ui {
class Panel : public QObject {
    Q_OBJECT
public:
    QString title() const;
};
}  // namespace app::ui
"""
SOURCE = """#include "main/Panel.h"
#include <QCoreApplication>
namespace app::ui {
QString Panel::title() const {
    return tr("Files %1").arg(1) + tr("%n files", nullptr, 2) + QCoreApplication::translate("rv", "Quit");
}
}  // namespace app::ui
"""
QML = """import QtQuick 2.15
Item {
    Text { text: qsTr("Open") }
}
"""
# What a translator would write into each catalogue, by (context, source).
DANISH = {("app::ui::Panel", "Files %1"): "Filer %1", ("app::ui::Panel", "%n files"): ["%n fil", "%n filer"],
          ("rv", "Quit"): "Afslut", ("Window", "Open"): "Åbn"}
ENGLISH_PLURALS = {("app::ui::Panel", "%n files"): ["%n file", "%n files"]}
EMPTY_CATALOGUE = """<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="%s">
</TS>
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def translate(path, table):
    tree = ET.parse(path)
    for context in tree.getroot().iter("context"):
        for message in context.iter("message"):
            key = (context.findtext("name"), message.findtext("source"))
            if key not in table:
                continue
            translation = message.find("translation")
            if isinstance(table[key], list):
                for form, text in zip(translation.iter("numerusform"), table[key]):
                    form.text = text
            else:
                translation.text = table[key]
            translation.attrib.pop("type", None)
    tree.write(path, encoding="utf-8", xml_declaration=True)


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def edit(path, change):
    write(path, change(read(path)))


# Each case spoils the finished tree one way and names a line the check must print.
CASES = [
    ("a new text in the sources", lambda root: edit(os.path.join(root, "qml", "Window.qml"),
                                                    lambda t: t.replace("}\n}", "}\n    Text { text: qsTr(\"Close\") }\n}")),
     ["kxbrl_dk.ts: not translated: Window: \"Close\"", "kxbrl_en.ts: not translated: Window: \"Close\""]),
    ("a text gone from the sources", lambda root: edit(os.path.join(root, "qml", "Window.qml"),
                                                       lambda t: t.replace("Open", "Opened")),
     ["kxbrl_dk.ts: no longer in the sources: Window: \"Open\""]),
    ("an unfinished translation", lambda root: edit(os.path.join(root, "translations", "kxbrl_dk.ts"),
                                                    lambda t: t.replace("<translation>Åbn",
                                                                        "<translation type=\"unfinished\">Åbn")),
     ["kxbrl_dk.ts: not translated: Window: \"Open\""]),
    ("an empty plural form", lambda root: edit(os.path.join(root, "translations", "kxbrl_en.ts"),
                                               lambda t: t.replace("<numerusform>%n file</numerusform>",
                                                                   "<numerusform></numerusform>")),
     ["kxbrl_en.ts: not translated: app::ui::Panel: \"%n files\""]),
    ("a placeholder dropped", lambda root: edit(os.path.join(root, "translations", "kxbrl_dk.ts"),
                                                lambda t: t.replace("Filer %1", "Filer")),
     ["kxbrl_dk.ts: placeholders [] where the source has ['1']: app::ui::Panel: \"Files %1\" -> \"Filer\""]),
    ("a text with a named context", lambda root: edit(os.path.join(root, "main", "Panel.cpp"),
                                                      lambda t: t.replace('translate("rv", "Quit")',
                                                                          'translate(kContext, "Quit")')),
     ["a text lupdate cannot see (give it QT_TRANSLATE_NOOP with its context): main/Panel.cpp:5: "
      "return tr(\"Files %1\").arg(1) + tr(\"%n files\", nullptr, 2) + QCoreApplication::translate(kContext, "
      "\"Quit\");"]),
]


class CataloguesTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kxbrl-cases-")
        self.addCleanup(shutil.rmtree, self.root)
        write(os.path.join(self.root, "main", "Panel.h"), HEADER)
        write(os.path.join(self.root, "main", "Panel.cpp"), SOURCE)
        write(os.path.join(self.root, "qml", "Window.qml"), QML)
        write(os.path.join(self.root, "translations", "kxbrl_dk.ts"), EMPTY_CATALOGUE % "da_DK")
        write(os.path.join(self.root, "translations", "kxbrl_en.ts"), EMPTY_CATALOGUE % "en_US")
        self.assertEqual(catalogues.update(LUPDATE, self.root), [])

    def catalogue(self, code):
        return os.path.join(self.root, "translations", "kxbrl_%s.ts" % code)

    def finish(self):
        translate(self.catalogue("dk"), DANISH)
        translate(self.catalogue("en"), ENGLISH_PLURALS)

    def test_the_update_leaves_for_a_person_what_only_a_person_can_write(self):
        # The class's texts under its namespace, as tr() looks them up at run time; in English
        # everything but the plural forms reads as written.
        self.assertEqual(sorted(catalogues.check(LUPDATE, self.root)), sorted([
            "kxbrl_dk.ts: not translated: app::ui::Panel: \"Files %1\"",
            "kxbrl_dk.ts: not translated: app::ui::Panel: \"%n files\"",
            "kxbrl_dk.ts: not translated: Window: \"Open\"",
            "kxbrl_dk.ts: not translated: rv: \"Quit\"",
            "kxbrl_en.ts: not translated: app::ui::Panel: \"%n files\"",
        ]))

    def test_a_finished_tree_passes_and_the_check_changes_no_catalogue(self):
        self.finish()
        before = [read(self.catalogue(code)) for code in ("dk", "en")]
        self.assertEqual(catalogues.check(LUPDATE, self.root), [])
        after = [read(self.catalogue(code)) for code in ("dk", "en")]
        self.assertEqual(before, after)

    def test_each_fault_is_named(self):
        for name, spoil, expected in CASES:
            with self.subTest(name):
                self.finish()
                spoil(self.root)
                problems = catalogues.check(LUPDATE, self.root)
                for line in expected:
                    self.assertIn(line, problems)
                # Put back for the next case.
                write(os.path.join(self.root, "main", "Panel.cpp"), SOURCE)
                write(os.path.join(self.root, "qml", "Window.qml"), QML)
                self.assertEqual(catalogues.update(LUPDATE, self.root), [])

    def test_a_tree_without_texts_fails(self):
        for folder in ("main", "qml"):
            shutil.rmtree(os.path.join(self.root, folder))
            os.makedirs(os.path.join(self.root, folder))
        self.assertIn("lupdate found no text in main, qml", catalogues.check(LUPDATE, self.root))


if __name__ == "__main__":
    unittest.main()
