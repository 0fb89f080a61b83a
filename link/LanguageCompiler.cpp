// Compiles the text form of a language (a name line, then "key=text" lines) into the
// binary language file the receiver reads. Used by the build for the default language.
#include "link/LanguageFile.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvo_lngc SOURCE.txt OUTPUT.lng\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    tarvo::link::TLanguageFile file;
    while (!source.atEnd()) {
        QString line = QString::fromUtf8(source.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (file.Names.isEmpty()) {
            file.Names << trimmed;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.left(equals).trimmed().isEmpty()) {
            std::fprintf(stderr, "%s: not a key=text line: %s\n", argv[1], qPrintable(trimmed));
            return 1;
        }
        // A text keeps its blanks: some run straight into what the program adds to them
        // ("Events in COM Buffer: " and its count).
        file.Entries.push_back({line.left(equals).trimmed(), {line.mid(equals + 1)}});
    }
    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(tarvo::link::WriteLanguageFile(file, "windows-1252")) < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
