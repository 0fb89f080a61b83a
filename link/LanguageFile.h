// The language file layout shared by the receiver's "Language.lng" and the configurator's
// "ZLanguage.lng": 32-bit little-endian counts, and strings as a 32-bit length and that
// many 8-bit characters. L language names, then K entries of a key and its L texts.
// One reader and one text table serve both programs' tables; each table keeps its own
// rules for translating forms.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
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

// The code page of the language files the build compiles from their text sources: the
// installed defaults and the texts built into the programs.
constexpr const char* kCompiledCodePage = "windows-1252";

// Reads a language file's bytes, decoding 8-bit text with `codePage`. Every length and
// count is checked against what the file can hold; no value for a damaged file.
std::optional<TLanguageFile> ReadLanguageFile(const QByteArray& bytes, const QByteArray& codePage,
                                              QString* error = nullptr);

// Reads the language file at `path`. No value when it is missing ("Language file not
// found: PATH"), cannot be read ("cannot read PATH: the system's reason") or is damaged
// ("PATH: the reason"); a damaged file is never half taken.
std::optional<TLanguageFile> ReadLanguageFileAt(const QString& path, const QByteArray& codePage,
                                                QString* error = nullptr);

// The bytes of a language file (the program only reads them; the build and the tests
// write them). Strings longer than the format allows are cut.
QByteArray WriteLanguageFile(const TLanguageFile& file, const QByteArray& codePage);

// The texts of the chosen language of a file, by key: keys compared without regard to
// case, the first entry of a key wins, and a missing key reads as "?key?" (added once,
// so it reads the same until the next Apply). Safe from any thread.
class TLanguageTexts {
public:
    // Takes the texts of `choice`: the last language of that name, else the first one.
    void Apply(const TLanguageFile& file, const QString& choice);

    QString GetText(const QString& key);
    QString LanguageName() const;
    QStringList LanguageNames() const;

private:
    mutable std::mutex m_mutex;
    QString m_languageName;
    QStringList m_languageNames;
    QHash<QString, QString> m_texts; // folded key -> text
};

} // namespace tarvo::link
