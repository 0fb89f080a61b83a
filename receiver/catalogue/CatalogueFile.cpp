/*
 * Checks a catalogue text that people edit and turns it into the enciphered file the receiver
 * reads. EncodeCatalogue splits the bytes into lines and decodes each one as UTF-8. It refuses
 * control characters and characters the target code page cannot carry there and back. It feeds
 * every line to TChecker, which follows sections and keys as the reader does and records errors
 * and warnings by line. Only an error-free text is re-encoded with CRLF line ends, enciphered and
 * size-checked. CatalogueTextForPeople goes the other way, returning UTF-8 with LF line ends.
 */
#include "receiver/catalogue/CatalogueFile.h"

#include "receiver/catalogue/LicenseManagerDM.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace tarvo::receiver {

namespace {

// A character the reader would take for part of the fill, for a line end, or that says
// the text is junk.
bool IsControl(char32_t c)
{
    // Tab is allowed; everything below space, plus 0x7F through 0x9F, is refused. For example,
    // U+000B is refused and U+0009 passes.
    return (c < U' ' && c != U'\t') || (c >= 0x7F && c <= 0x9F);
}

QString CodePoint(char32_t c)
{
    // Upper-case hex padded to at least four digits: 0x1F gives "U+001F", while 0x1F600 keeps all
    // five digits.
    return QStringLiteral("U+") + QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// What keeps the line from being written as it is read: a control character, or one the
// code page lacks (it would come back as another); empty when nothing does.
QString RefusedCharacter(const QString& line, const QByteArray& codePage)
{
    for (const char32_t c : line.toUcs4()) {
        if (IsControl(c))
            return QStringLiteral("a control character (%1)").arg(CodePoint(c));
        const QString character = QString::fromUcs4(&c, 1);
        // A fresh encoder and decoder for each character, so no state or error flag carries over.
        // A character that encodes without error but decodes to something else is refused too.
        QStringEncoder encoder(codePage.constData());
        QStringDecoder decoder(codePage.constData());
        const QByteArray bytes = encoder.encode(character);
        if (encoder.hasError() || QString(decoder.decode(bytes)) != character)
            return QStringLiteral("\"%1\" (%2) cannot be written in %3")
                .arg(character, CodePoint(c), QString::fromLatin1(codePage));
    }
    return {};
}

// The key as the reader spells it when it reads it, else empty.
QString ReadKey(const QString& key)
{
    // Matched without regard to case but returned in the reader's spelling, so "mvt_id" and
    // "MVT_ID" count as the same key when duplicates are checked.
    for (const QLatin1String known : kCatalogueKeys) {
        if (key.compare(known, Qt::CaseInsensitive) == 0)
            return known;
    }
    return {};
}

class TChecker {
public:
    explicit TChecker(TCatalogueEncoding& result)
        : m_result(result)
    {
    }

    void Line(int number, const QString& line)
    {
        // Set first, so every Error raised for this line carries its number.
        m_line = number;
        const QString text = line.trimmed();
        // Blank lines and ; comments are skipped without any checks.
        if (text.isEmpty() || text.startsWith(QLatin1Char(';')))
            return;
        // A new header closes the previous section, whose end-of-section checks run now.
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
            EndSection();
            m_section = TSection{text, number, {}};
            return;
        }
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        if (equals < 0)
            return Error(QStringLiteral("\"%1\" is none of a [section], a key=value and a ; comment").arg(text));
        const QString key = text.left(equals).trimmed();
        if (key.isEmpty())
            return Error(QStringLiteral("\"%1\" has no key before the =").arg(text));
        if (!m_section)
            return Error(QStringLiteral("%1 stands before the first [section]; the receiver reads no value there").arg(key));
        const QString read = ReadKey(key);
        // An unknown key is only a warning, so it does not stop the file from being encoded.
        if (read.isEmpty()) {
            m_result.Warnings.push_back({number, QStringLiteral("the receiver reads no key \"%1\" (it reads MVT_ID, Name, "
                                                                "UseConfig, MenuName and Dll)")
                                                     .arg(key)});
            return;
        }
        // The first value is kept; a repeated key is neither stored nor checked for its value.
        if (const auto first = m_section->Keys.find(read); first != m_section->Keys.end())
            return Error(QStringLiteral("a second %1 in %2 (the first is on line %3); the receiver reads only the first")
                             .arg(read, m_section->Header)
                             .arg(first->second.Line));
        const QString value = text.mid(equals + 1).trimmed();
        // Stored under the reader's spelling, which EndSection looks up.
        m_section->Keys[read] = {value, number};
        Value(read, value);
    }

    void End() { EndSection(); }

private:
    struct TValue {
        QString Text;
        int Line = 0;
    };
    struct TSection {
        QString Header;
        int Line = 0;
        std::map<QString, TValue> Keys; // by the reader's spelling
    };

    void Error(const QString& text) { ErrorAt(m_line, text); }
    void ErrorAt(int line, const QString& text) { m_result.Errors.push_back({line, text}); }

    void Value(const QString& key, const QString& value)
    {
        // Whatever CatalogueDeviceType gives outside 1..255 is an error. Per the message, "0x47"
        // and "71" are both accepted forms.
        if (key == kMvtIdKey) {
            const std::int64_t type = CatalogueDeviceType(value);
            if (type < 1 || type > 255)
                Error(QStringLiteral("MVT_ID \"%1\" is no type byte from 1 to 255: write 0x and hexadecimal digits "
                                     "(0x47) or decimal digits (71)")
                          .arg(value));
        } else if (key == kNameKey) {
            if (value.isEmpty())
                Error(QStringLiteral("an empty Name: the receiver finds a device's entry by its name"));
        } else if (key == kUseConfigKey) {
            // The trimmed text must be exactly one digit, so "01" is refused.
            if (value != QLatin1String("0") && value != QLatin1String("1") && value != QLatin1String("2"))
                Error(QStringLiteral("UseConfig \"%1\" is none of 0 (no configurator), 1 (the built-in one) and 2 "
                                     "(a plug-in)")
                          .arg(value));
        } else if (key == kMenuNameKey) {
            if (value.isEmpty())
                Error(QStringLiteral("an empty MenuName leaves the object menu's item without a caption"));
        } else if (key == kDllKey) {
            if (!IsPlainPluginName(value))
                Error(QStringLiteral("Dll \"%1\" is no plain file name: the receiver loads plug-ins from its plug-in "
                                     "folder only")
                          .arg(value));
        }
    }

    void EndSection()
    {
        if (!m_section)
            return;
        // m_section is cleared before the checks, so a section is checked only once, even when End
        // follows a header.
        const TSection section = *std::exchange(m_section, std::nullopt);
        const auto value = [&](const QString& key) -> const TValue* {
            const auto found = section.Keys.find(key);
            return found == section.Keys.end() ? nullptr : &found->second;
        };
        const TValue* name = value(kNameKey);
        const TValue* type = value(kMvtIdKey);
        // A missing Name or MVT_ID is reported on the section's header line, because no key line
        // exists to point at.
        if (!name)
            ErrorAt(section.Line, QStringLiteral("%1 has no Name: the receiver finds a device's entry by its name")
                                      .arg(section.Header));
        if (!type)
            ErrorAt(section.Line,
                    QStringLiteral("%1 has no MVT_ID: no device would ever be of this kind").arg(section.Header));
        const TValue* useConfig = value(kUseConfigKey);
        const TValue* dll = value(kDllKey);
        // UseConfig=2 needs a non-empty Dll in the same section; the error goes on the UseConfig
        // line.
        if (useConfig && useConfig->Text == QLatin1String("2") && (!dll || dll->Text.isEmpty()))
            ErrorAt(useConfig->Line, QStringLiteral("UseConfig=2 in %1, but no Dll names its plug-in").arg(section.Header));
        if (name && !name->Text.isEmpty()) {
            // Names are compared case-sensitively across sections; the first section keeps the
            // name and later ones are reported against its line.
            if (const auto earlier = m_names.find(name->Text); earlier != m_names.end())
                ErrorAt(name->Line, QStringLiteral("Name \"%1\" is on line %2 already; the receiver reads only the first "
                                                   "entry of a name")
                                        .arg(name->Text)
                                        .arg(earlier->second));
            else
                m_names.emplace(name->Text, name->Line);
        }
        // An absent MVT_ID gives 0 and an invalid one falls outside the range, so neither takes
        // part in the duplicate check.
        const std::int64_t number = type ? CatalogueDeviceType(type->Text) : 0;
        if (number >= 1 && number <= 255) {
            // Types are compared as numbers, so "0x47" in one section and "71" in another collide.
            if (const auto earlier = m_types.find(number); earlier != m_types.end())
                ErrorAt(type->Line, QStringLiteral("type byte %1 is on line %2 already; the receiver names a device by "
                                                   "the first entry of its type byte")
                                        .arg(type->Text)
                                        .arg(earlier->second));
            else
                m_types.emplace(number, type->Line);
        }
    }

    TCatalogueEncoding& m_result;
    int m_line = 0;
    std::optional<TSection> m_section;
    std::map<QString, int> m_names;       // Name → its line
    std::map<std::int64_t, int> m_types;  // type byte → its line
};

} // namespace

TCatalogueEncoding EncodeCatalogue(const QByteArray& text, const QByteArray& key, const QByteArray& codePage)
{
    TCatalogueEncoding result;
    QStringEncoder encoder(codePage.constData());
    if (!encoder.isValid()) {
        result.Errors.push_back({0, QStringLiteral("unknown code page %1").arg(QString::fromLatin1(codePage))});
        return result;
    }

    QList<QByteArray> rawLines = text.split('\n');
    // One trailing newline leaves an empty last element, and only that one is dropped: "a\nb\n"
    // gives two lines, while "a\n\n" keeps an empty second line.
    if (rawLines.size() > 1 && rawLines.back().isEmpty())
        rawLines.pop_back(); // the end of the last line
    // A UTF-8 byte order mark on the first line is removed so that it does not become part of the
    // first header or key.
    if (rawLines.front().startsWith("\xEF\xBB\xBF"))
        rawLines.front().remove(0, 3);

    TChecker checker(result);
    QByteArray plainText;
    for (int i = 0; i < rawLines.size(); ++i) {
        const int number = i + 1;
        QByteArray raw = rawLines[i];
        // Removes the CR of a CRLF end so it does not count as a control character.
        if (raw.endsWith('\r'))
            raw.chop(1);
        // A new decoder per line keeps hasError limited to this line.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString line = utf8.decode(raw);
        if (utf8.hasError())
            result.Errors.push_back({number, QStringLiteral("not UTF-8 text")});
        else if (const QString refused = RefusedCharacter(line, codePage); !refused.isEmpty())
            result.Errors.push_back({number, refused});
        // A refused line is still read for what it says, so that its section is not
        // reported for what the line would have given it.
        checker.Line(number, line);
        // Lines are joined with CRLF, with none after the last line.
        if (i > 0)
            plainText += "\r\n";
        plainText += encoder.encode(line);
    }
    checker.End();
    if (!result.Errors.isEmpty()) {
        // A section's own faults are found at its end, after the lines below its header.
        std::stable_sort(result.Errors.begin(), result.Errors.end(),
                         [](const TCatalogueNote& a, const TCatalogueNote& b) { return a.Line < b.Line; });
        return result;
    }

    const auto file = EncipherCatalogue(key, plainText);
    // An empty result from EncipherCatalogue is reported as a fault in the key setting.
    if (!file) {
        result.Errors.push_back({0, QStringLiteral("the catalogue key setting %1 is not 8 one-byte characters")
                                        .arg(QString::fromLatin1(kCatalogueKeyValue))});
        return result;
    }
    // The limit applies to the enciphered size, which is what the receiver reads.
    if (file->size() > kMaxCatalogueFileSize) {
        result.Errors.push_back({0, QStringLiteral("the catalogue comes to %1 bytes enciphered, more than the %2 the "
                                                   "receiver reads")
                                        .arg(file->size())
                                        .arg(kMaxCatalogueFileSize)});
        return result;
    }
    result.File = *file;
    return result;
}

QByteArray CatalogueTextForPeople(const QString& text)
{
    QString lines = text;
    // CRLF is replaced before lone CR; the other order would turn each CRLF into two line ends.
    // For example, "a\r\nb\rc" becomes "a\nb\nc".
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A final newline is added unless the text is empty.
    if (!lines.isEmpty() && !lines.endsWith(QLatin1Char('\n')))
        lines += QLatin1Char('\n');
    return lines.toUtf8();
}

} // namespace tarvo::receiver
