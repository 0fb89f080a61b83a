/*
 * Holds an INI file as sections of lines, each keeping its raw bytes and its decoded text.
 * UpdateFile writes unchanged lines back byte for byte and re-encodes only changed or new ones.
 * Read splits the file into a headerless leading section and one section per '[' line. Lookups
 * compare case-folded names and take the first match, and Write edits a value in place or inserts
 * a line or section. UpdateFile joins every line with CR LF and replaces the file atomically;
 * nothing reaches the disk before it.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <vector>

namespace tarvo::platform {

namespace {

struct TLine {
    // The line as read, without its line end; written back byte for byte while it is
    // unchanged, so bytes the code page cannot decode survive too.
    QByteArray raw;
    // Set for lines made or edited here; only these are re-encoded from text when written.
    bool changed = false;
    // True only for a non-comment line with a nonempty name before its first '='.
    bool isKey = false;
    QString key;   // trimmed
    QString value; // trimmed
    QString text;  // decoded, for rewriting the value in place
};

// A header line and the lines up to the next header; sections of the same name stay separate, and
// lookups reach only the first.
struct TSection {
    bool hasHeader = true; // false for the lines before the first section
    QString name;
    TLine header;
    std::vector<TLine> lines;
};

QString Fold(const QString& text)
{
    return text.toCaseFolded();
}

// equals > 0 is tested on the untrimmed text, so " =x" passes it, but its trimmed key is empty and
// isKey stays false. A line starting with '=' is never a key. Comments are recognised after
// leading blanks.
TLine ParseLine(QByteArray raw, QString text)
{
    TLine line;
    line.raw = std::move(raw);
    const QString trimmed = text.trimmed();
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals > 0 && !trimmed.startsWith(QLatin1Char(';')) && !trimmed.startsWith(QLatin1Char('#'))) {
        line.key = text.left(equals).trimmed();
        line.value = text.mid(equals + 1).trimmed();
        line.isKey = !line.key.isEmpty();
    }
    line.text = std::move(text);
    return line;
}

// Has no raw bytes; marked changed so UpdateFile encodes its text.
TLine NewLine(const QString& text)
{
    TLine line = ParseLine({}, text);
    line.changed = true;
    return line;
}

QString OneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

struct TIniFile::TImpl {
    QString path;
    QByteArray codePage;
    bool valid = true;
    QString error;
    std::vector<TSection> sections; // sections[0] holds the lines before the first section

    // Starts at 1 to skip the headerless leading section, so its lines are never found by name,
    // not even by an empty one.
    TSection* FindSection(const QString& name)
    {
        const QString folded = Fold(name.trimmed());
        for (size_t i = 1; i < sections.size(); ++i) {
            if (Fold(sections[i].name) == folded)
                return &sections[i];
        }
        return nullptr;
    }
    const TSection* FindSection(const QString& name) const
    {
        return const_cast<TImpl*>(this)->FindSection(name);
    }

    static TLine* FindKey(TSection& section, const QString& key)
    {
        const QString folded = Fold(key.trimmed());
        for (TLine& line : section.lines) {
            if (line.isKey && Fold(line.key) == folded)
                return &line;
        }
        return nullptr;
    }
    const TLine* FindKey(const QString& section, const QString& key) const
    {
        const TSection* found = FindSection(section);
        return found ? FindKey(const_cast<TSection&>(*found), key) : nullptr;
    }

    void Read()
    {
        sections.clear();
        // The leading section is pushed before any check, so even an invalid or missing file
        // leaves a last section for Write to append to.
        sections.push_back(TSection{false, {}, {}, {}});
        // Probing first makes an unknown code page fail before the file is opened.
        QStringDecoder probe(codePage.constData());
        if (!probe.isValid()) {
            valid = false;
            error = QStringLiteral("unknown code page %1").arg(QString::fromLatin1(codePage));
            return;
        }
        QFile file(path);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly)) {
            valid = false;
            error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            valid = false;
            error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return;
        }
        // One trailing newline is dropped so split yields no extra empty line. "a\nb\n" gives two
        // lines, while "a\nb\n\n" keeps one blank line at the end.
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.isEmpty())
            return;
        for (QByteArray raw : bytes.split('\n')) {
            if (raw.endsWith('\r'))
                raw.chop(1);
            // A fresh decoder per line keeps a byte sequence cut short on one line from running
            // into the next.
            QStringDecoder decoder(codePage.constData());
            QString text = decoder(raw);
            const QString trimmed = text.trimmed();
            if (trimmed.startsWith(QLatin1Char('['))) {
                // A header without ']' takes the rest of the line as its name: "[Main" names Main,
                // while "[Main] x" also names Main.
                qsizetype close = trimmed.indexOf(QLatin1Char(']'));
                if (close < 0)
                    close = trimmed.size();
                TSection section;
                section.name = trimmed.mid(1, close - 1).trimmed();
                section.header.raw = std::move(raw);
                section.header.text = std::move(text);
                sections.push_back(std::move(section));
            } else {
                sections.back().lines.push_back(ParseLine(std::move(raw), std::move(text)));
            }
        }
    }

    void Write(const QString& section, const QString& key, const QString& value)
    {
        const QString cleanValue = OneLine(value);
        TSection* found = FindSection(section);
        if (!found) {
            // A blank line before a new section, unless the file ends with one already.
            const TSection& last = sections.back();
            // The file's last line is the last section's last line, or its header when it has
            // none. A file with no lines at all gets no blank line.
            const TLine* lastLine = !last.lines.empty() ? &last.lines.back()
                                    : last.hasHeader    ? &last.header
                                                        : nullptr;
            if (lastLine && !lastLine->text.trimmed().isEmpty())
                sections.back().lines.push_back(NewLine(QString()));
            TSection added;
            added.name = OneLine(section.trimmed());
            // The header is built from the cleaned name, so a later FindSection with the same name
            // finds this section.
            added.header = NewLine(QLatin1Char('[') + added.name + QLatin1Char(']'));
            sections.push_back(std::move(added));
            found = &sections.back();
        }
        // Only the first line of a duplicated key is rewritten, the one ReadString returns.
        if (TLine* line = FindKey(*found, key)) {
            // Keeps the name's spelling and the blanks around '='.
            const qsizetype equals = line->text.indexOf(QLatin1Char('='));
            // Example: "Port = 80" has '=' at 5, start skips the blank to 7, and writing 8080
            // gives "Port = 8080". Whatever followed the old value is not kept.
            qsizetype start = equals + 1;
            while (start < line->text.size() && line->text[start].isSpace())
                ++start;
            line->text = line->text.left(start) + cleanValue;
            line->value = cleanValue.trimmed();
            line->changed = true;
            return;
        }
        // New keys go after the section's last line that is not blank.
        auto at = found->lines.end();
        // With lines "a=1", "", "" the new key goes before the first blank, so trailing blanks
        // still separate this section from the next.
        while (at != found->lines.begin() && (at - 1)->text.trimmed().isEmpty())
            --at;
        found->lines.insert(at, NewLine(OneLine(key.trimmed()) + QLatin1Char('=') + cleanValue));
    }
};

TIniFile::TIniFile(QString path, QByteArray codePage) : m_impl(std::make_unique<TImpl>())
{
    m_impl->path = std::move(path);
    m_impl->codePage = std::move(codePage);
    m_impl->Read();
}

TIniFile::~TIniFile() = default;

bool TIniFile::IsValid() const
{
    return m_impl->valid;
}

QString TIniFile::ErrorString() const
{
    return m_impl->error;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return m_impl->FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return m_impl->FindKey(section, key) != nullptr;
}

QStringList TIniFile::Sections() const
{
    QStringList names;
    QStringList folded;
    // A duplicated section name is listed once, spelt as at its first appearance; index 0 is
    // skipped as in FindSection.
    for (size_t i = 1; i < m_impl->sections.size(); ++i) {
        const QString& name = m_impl->sections[i].name;
        if (!folded.contains(Fold(name))) {
            folded.append(Fold(name));
            names.append(name);
        }
    }
    return names;
}

QStringList TIniFile::Keys(const QString& section) const
{
    QStringList names;
    QStringList folded;
    // Only the first section of a duplicated name is searched, the one reads and writes use;
    // duplicate keys are listed once.
    if (const TSection* found = m_impl->FindSection(section)) {
        for (const TLine& line : found->lines) {
            if (line.isKey && !folded.contains(Fold(line.key))) {
                folded.append(Fold(line.key));
                names.append(line.key);
            }
        }
    }
    return names;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const TLine* line = m_impl->FindKey(section, key);
    return line ? line->value : defaultValue;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    const TLine* line = m_impl->FindKey(section, key);
    if (!line)
        return defaultValue;
    bool ok = false;
    // Base 10 only on the trimmed value, so "0x10" or "1.5" give the default.
    const int value = line->value.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    // Any nonzero number, such as 2 or -1, reads as true; a value that is no number falls back to
    // the default through ReadInteger.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    m_impl->Write(section, key, value);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    m_impl->Write(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    m_impl->Write(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    TSection* found = m_impl->FindSection(section);
    if (!found)
        return;
    // Every line of the name goes, or a later duplicate would take the deleted one's place.
    const QString folded = Fold(key.trimmed());
    std::erase_if(found->lines, [&](const TLine& line) { return line.isKey && Fold(line.key) == folded; });
}

void TIniFile::EraseSection(const QString& section)
{
    const QString folded = Fold(section.trimmed());
    auto& sections = m_impl->sections;
    // Every section of that name goes. Starting at begin() + 1 spares the leading headerless
    // lines.
    sections.erase(std::remove_if(sections.begin() + 1, sections.end(),
                                  [&](const TSection& s) { return Fold(s.name) == folded; }),
                   sections.end());
}

bool TIniFile::UpdateFile()
{
    if (!m_impl->valid) {
        // Writing would replace a file we could not read with what little we hold.
        if (m_impl->error.isEmpty())
            m_impl->error = QStringLiteral("cannot write %1").arg(m_impl->path);
        return false;
    }
    QStringEncoder encoder(m_impl->codePage.constData());
    QByteArray bytes;
    const auto put = [&](const TLine& line) {
        // Raw bytes were read without their CR, so every line, changed or not, ends in CR LF.
        bytes += line.changed ? QByteArray(encoder(line.text)) : line.raw;
        bytes += "\r\n";
    };
    for (const TSection& section : m_impl->sections) {
        if (section.hasHeader)
            put(section.header);
        for (const TLine& line : section.lines)
            put(line);
    }
    QString error;
    // On failure the writer's reason replaces ErrorString(), and the lines held in memory stay as
    // they are.
    if (!WriteFileAtomically(m_impl->path, bytes, 0600, &error)) {
        m_impl->error = error;
        return false;
    }
    return true;
}

} // namespace tarvo::platform
