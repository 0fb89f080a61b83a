// The language file layout shared by the receiver's "Language.lng" and the configurator's
// "ZLanguage.lng": 32-bit little-endian counts, and strings as a 32-bit length and that
// many 8-bit characters. L language names, then K entries of a key and its L texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::link {

struct TLanguageEntry {
    QString Key;
    QStringList Texts; // one per language, in file order
};

struct TLanguageFile {
    QStringList Names;
    std::vector<TLanguageEntry> Entries;
};

constexpr int kMaxLanguageString = 255;

// Reads a language file's bytes, decoding 8-bit text with `codePage`. Every length and
// count is checked against what the file can hold; no value for a damaged file.
std::optional<TLanguageFile> ReadLanguageFile(const QByteArray& bytes, const QByteArray& codePage,
                                              QString* error = nullptr);

// The bytes of a language file (the program only reads them; the build and the tests
// write them). Strings longer than the format allows are cut.
QByteArray WriteLanguageFile(const TLanguageFile& file, const QByteArray& codePage);

} // namespace tarvo::link
