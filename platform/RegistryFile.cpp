// The settings root file: its format, the parse and the writing of it, and the tree of keys
// and values they work on.
//
// The root file, UTF-8 with LF line ends:
//
//   [Software\Ostrel\External COM port]
//   Baud rate=dword:9600
//   Init string=sz:AT&F\r\n
//
// One "[Key\Path]" section per existing key (also empty ones; the root's own values go
// under "[]"), full path without the leading backslash, in the spelling first written.
// Key names cannot contain a backslash (it separates them) or control characters, so
// section lines need no escaping: the path is everything between the first '[' and the
// last ']'.
//
// Value lines are "Name=dword:<decimal qint32>" or "Name=sz:<text>". Names and texts are
// escaped so that any string survives:
//   \\  backslash            \n \r \t  LF, CR, tab
//   \xHH  U+00HH: the other C0 and C1 control characters, DEL and NUL
//   \uHHHH  an unpaired UTF-16 surrogate (which UTF-8 cannot hold)
//   \= \[ \] \;  in names only, so that the first unescaped '=' ends the name and no value
//                line can look like a section or a comment
// Everything else, blanks included, is written as it is.
//
// Reading takes a line whole or not at all: a line that is not valid UTF-8, holds a raw
// control character, has a bad escape, an unknown type or a number out of range, or that
// the end of the file cuts short (no LF after it) is skipped, as are the lines of a section
// whose header is broken. A line that ends in ']' but is neither a header nor a value is
// taken for a header whose '[' was damaged, so the values under it are skipped too rather
// than read into the key above. Lines starting with ';' are comments. A line far longer
// than any setting (kMaxLineBytes) is skipped as it is read, without being held, so a
// file holding one is read as fast and as small as one without it.

#include "platform/RegistryFile.h"

#include <QStringDecoder>
#include <QStringList>

namespace tarvo::platform::registry {

namespace {

// C0 and C1 control characters and DEL: escaped in the file, never written raw.
bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The names along a key path; empty ones are dropped, so "\A\\B\" and "A\B" are one key.
QStringList KeyNames(const QString& path)
{
    QStringList names = path.split(QLatin1Char('\\'));
    names.removeAll(QString());
    return names;
}

} // namespace

QString Fold(const QString& text)
{
    return text.toCaseFolded();
}

std::optional<QString> NormaliseKey(const QString& key)
{
    QStringList names;
    for (const QString& name : KeyNames(key)) {
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            if (IsControl(c))
                return std::nullopt;
            if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate())
                ++i;
            else if (QChar::isSurrogate(c))
                return std::nullopt;
        }
        names.append(name);
    }
    return names.join(QLatin1Char('\\'));
}

bool HasKey(const TTree& tree, const QString& path)
{
    return path.isEmpty() || tree.count(Fold(path)) != 0;
}

TKey* FindKey(TTree& tree, const QString& path)
{
    const auto it = tree.find(Fold(path));
    return it == tree.end() ? nullptr : &it->second;
}

const TKey* FindKey(const TTree& tree, const QString& path)
{
    const auto it = tree.find(Fold(path));
    return it == tree.end() ? nullptr : &it->second;
}

// Creates `path` and its missing parents; existing ones keep their spelling.
TKey& EnsureKey(TTree& tree, const QString& path)
{
    QString display;
    QString folded;
    TKey* key = nullptr;
    const QStringList names = KeyNames(path);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString separator = i == 0 ? QString() : QStringLiteral("\\");
        folded += separator + Fold(names[i]);
        auto it = tree.find(folded);
        if (it == tree.end())
            it = tree.emplace(folded, TKey{display + separator + names[i], {}}).first;
        display = it->second.path;
        key = &it->second;
    }
    if (!key) // the root holds values but is not listed until it does
        key = &tree.try_emplace(QString(), TKey{}).first->second;
    return *key;
}

const TValue* FindValue(const TTree& tree, const QString& key, const QString& name)
{
    const TKey* found = FindKey(tree, key);
    if (!found)
        return nullptr;
    const auto it = FindValue(found->values, name);
    return it == found->values.end() ? nullptr : &*it;
}

namespace {

void AppendHex(QString& out, char16_t c, int digits)
{
    out += digits == 2 ? QStringLiteral("\\x") : QStringLiteral("\\u");
    out += QStringLiteral("%1").arg(static_cast<uint>(c), digits, 16, QLatin1Char('0')).toUpper();
}

QString Escape(const QString& text, bool isName)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (IsControl(c))
            AppendHex(out, c, 2);
        else if (isName && (c == u'=' || c == u'[' || c == u']' || c == u';')) {
            out += QLatin1Char('\\');
            out += QChar(c);
        }
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += QChar(c);
            out += text[++i];
        } else if (QChar::isSurrogate(c))
            AppendHex(out, c, 4);
        else
            out += QChar(c);
    }
    return out;
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

std::optional<QString> Unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        const char16_t e = text[i].unicode();
        switch (e) {
        case u'\\':
        case u'=':
        case u'[':
        case u']':
        case u';':
            out += QChar(e);
            break;
        case u'n':
            out += QLatin1Char('\n');
            break;
        case u'r':
            out += QLatin1Char('\r');
            break;
        case u't':
            out += QLatin1Char('\t');
            break;
        case u'x':
        case u'u': {
            const qsizetype digits = e == u'x' ? 2 : 4;
            if (i + digits >= text.size())
                return std::nullopt;
            char16_t code = 0;
            for (qsizetype d = 1; d <= digits; ++d) {
                const int digit = HexDigit(text[i + d]);
                if (digit < 0)
                    return std::nullopt;
                code = static_cast<char16_t>(code * 16 + digit);
            }
            out += QChar(code);
            i += digits;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::optional<qint32> ParseDword(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isDigit() && text[i].unicode() < 0x80) && !(i == 0 && text[i] == QLatin1Char('-')))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return static_cast<qint32>(value);
}

// First '=' not escaped by a backslash; -1 when there is none.
qsizetype NameEnd(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\'))
            ++i;
        else if (line[i] == QLatin1Char('='))
            return i;
    }
    return -1;
}

} // namespace

TTree Parse(const QByteArray& bytes, const TLongLines& longLines, TDamage* damage)
{
    TTree tree;
    TKey* current = nullptr;
    QString currentFolded;
    qsizetype brokenHeader = -1; // in damage->Skipped, while its lines are skipped
    const auto skip = [&](int line, const char* reason, qint64 length = 0) {
        QString section;
        if (current) {
            section = QLatin1Char('[') + current->path + QLatin1Char(']');
            damage->DamagedSections.insert(currentFolded);
        }
        damage->Skipped.push_back(TSkippedLine{line, reason, section, 0, length});
    };
    const auto breakSection = [&](int line, const char* reason, qint64 length = 0) {
        current = nullptr;
        brokenHeader = std::ssize(damage->Skipped);
        damage->Skipped.push_back(TSkippedLine{line, reason, QString(), 0, length});
    };
    // Whether the line is outside any section, and so skipped.
    const auto outside = [&](int line, bool header) {
        if (header || current)
            return false;
        if (brokenHeader >= 0)
            ++damage->Skipped[static_cast<std::size_t>(brokenHeader)].LinesUnder;
        else
            skip(line, "a line outside any section");
        return true;
    };
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int number = static_cast<int>(n + 1);
        // Every line written here ends in LF, so one the file ends inside was cut short:
        // its value may be only the start of what was stored ("9075" of "907518").
        const bool cutShort = n == lines.size() - 1;
        QByteArray raw = lines[n];
        if (n == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        if (const auto longLine = longLines.find(number); longLine != longLines.end()) {
            const bool header = raw.startsWith('[');
            if (outside(number, header))
                continue;
            if (header)
                breakSection(number, "a section header of %1 bytes, far longer than any key's name", longLine->second);
            else
                skip(number, "a line of %1 bytes, far longer than any setting", longLine->second);
            continue;
        }
        if (raw.endsWith('\r')) // written by hand on Windows
            raw.chop(1);
        if (raw.isEmpty() || raw.startsWith(';'))
            continue;
        const bool header = raw.startsWith('[');
        if (outside(number, header))
            continue;
        if (cutShort) {
            if (header)
                breakSection(number, "a section header cut short by the end of the file");
            else
                skip(number, "a line cut short by the end of the file");
            continue;
        }

        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder(raw);
        if (decoder.hasError()) {
            if (header)
                breakSection(number, "a section header that is not valid UTF-8");
            else
                skip(number, "not valid UTF-8");
            continue;
        }
        if (header) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 2) {
                breakSection(number, "a section header without its closing ']'");
                continue;
            }
            const std::optional<QString> path = NormaliseKey(line.mid(1, line.size() - 2));
            if (!path) {
                breakSection(number, "a section header with a key name that cannot be stored");
                continue;
            }
            current = &EnsureKey(tree, *path);
            currentFolded = Fold(*path);
            damage->OwnSections.insert(currentFolded);
            brokenHeader = -1;
            continue;
        }
        if (std::any_of(line.begin(), line.end(), [](QChar c) { return IsControl(c.unicode()); })) {
            // The writer escapes every control character: a raw one is damage (a NUL block
            // of a crash, a stray byte), and the value around it is not what was stored.
            skip(number, "a line with control characters");
            continue;
        }
        const qsizetype end = NameEnd(line);
        if (end < 0 && line.endsWith(QLatin1Char(']'))) {
            // A header whose '[' was damaged: the values under it belong to another key,
            // and are never read into the one above.
            breakSection(number, "a section header without its opening '['");
            continue;
        }
        if (end < 0) {
            skip(number, "neither a section header nor a value");
            continue;
        }
        const std::optional<QString> name = Unescape(QStringView(line).left(end));
        const QStringView rest = QStringView(line).mid(end + 1);
        if (!name) {
            skip(number, "a value name with a bad escape");
            continue;
        }
        std::optional<TData> data;
        const char* reason = "a value of an unknown kind";
        if (rest.startsWith(u"dword:")) {
            reason = "a number that is not a decimal 32-bit integer";
            if (const auto dword = ParseDword(rest.mid(6)))
                data = *dword;
        } else if (rest.startsWith(u"sz:")) {
            reason = "a text with a bad escape";
            if (auto text = Unescape(rest.mid(3)))
                data = std::move(*text);
        }
        if (!data) {
            skip(number, reason);
            continue;
        }
        const auto it = FindValue(current->values, *name);
        if (it == current->values.end())
            current->values.push_back(TValue{*name, std::move(*data)});
        else
            it->data = std::move(*data);
    }
    return tree;
}

QByteArray Serialise(const TTree& tree)
{
    QString text;
    for (const auto& [folded, key] : tree) {
        if (folded.isEmpty() && key.values.empty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + key.path + QStringLiteral("]\n");
        for (const TValue& value : key.values) {
            text += Escape(value.name, true);
            if (const auto* number = std::get_if<qint32>(&value.data))
                text += QStringLiteral("=dword:") + QString::number(*number);
            else
                text += QStringLiteral("=sz:") + Escape(std::get<QString>(value.data), false);
            text += QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

} // namespace tarvo::platform::registry
