// Plain INI files, as other installations write them: "[Section]" lines and "key=value"
// lines, no escaping, CR LF or LF line ends, section and key names compared
// without regard to case, the first of duplicate keys or sections wins, blanks around
// names and values ignored. Text is 8-bit in a configurable code page (default
// windows-1252). Writing keeps every section, key, comment and blank line it does not
// change, in order, and writes CR LF line ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarvo::platform {

constexpr const char* kDefaultCodePage = "windows-1252";

class TIniFile {
public:
    // Reads `path` when it exists; a missing file reads as empty. Check IsValid().
    explicit TIniFile(QString path, QByteArray codePage = kDefaultCodePage);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // False when the file exists but cannot be read, or the code page is unknown.
    bool IsValid() const;
    QString ErrorString() const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList Sections() const;
    QStringList Keys(const QString& section) const;

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // A decimal number (optional sign); `defaultValue` when missing or not a number.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // A number not 0 is true; `defaultValue` when missing or not a number.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Values are written as they are; a CR or LF in them becomes a blank, since the
    // format has no way to hold one.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" or "0"
    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

    // Writes the file (atomically). False, with ErrorString(), when that fails.
    bool UpdateFile();

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::platform
