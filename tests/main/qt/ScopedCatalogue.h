// One of the program's catalogues as the build made it (kxbrl_<code>.qm), installed for the length of
// a test, so that texts read as a user of that language reads them. Needs a Qt application.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

namespace brindle::test {

class ScopedCatalogue {
public:
    // `code` is the catalogue's code ("en", "dk"), not the language's.
    explicit ScopedCatalogue(const char* code) {
        installed = translator.load(QStringLiteral("kxbrl_") + QLatin1String(code),
                                    QStringLiteral(BRINDLE_CATALOGUE_DIR)) &&
                    QCoreApplication::installTranslator(&translator);
        EXPECT_TRUE(installed) << "kxbrl_" << code << ".qm from " << BRINDLE_CATALOGUE_DIR;
    }
    ~ScopedCatalogue() {
        if (installed)
            QCoreApplication::removeTranslator(&translator);
    }
    ScopedCatalogue(const ScopedCatalogue&) = delete;
    ScopedCatalogue& operator=(const ScopedCatalogue&) = delete;

private:
    QTranslator translator;
    bool installed = false;
};

}  // namespace brindle::test
