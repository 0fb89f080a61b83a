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
//
// Damage is never silent and never made permanent by a write: each skipped line is logged
// with its line number and why (never its text, which may hold a password), once per
// content of the file; a file that cannot be read at all, or in which no section was found
// (random bytes, a file that is not ours), is never written over; and the first commit that
// would replace a file with skipped lines first copies it, byte for byte, to
// "<name>.damaged-<yyyyMMdd-hhmmss>" beside it (a file with no section is copied there too,
// once). What this process learnt of a file's damage is kept for its life
// (KeyMayBeDamaged), as the file written again no longer shows it.

#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"
#include "platform/FileLock.h"
#include "platform/FileModes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRegistry, "tarvo.registry")

namespace tarvo::platform {

namespace {

using TData = std::variant<qint32, QString>;

struct TValue {
    QString name;
    TData data;
};

struct TKey {
    QString path; // as first written, no leading backslash
    std::vector<TValue> values;
};

// Keys by case-folded path. Every key's parents are present too, so "exists" is a
// lookup; the sort keeps a key's subtree together.
using TTree = std::map<QString, TKey>;

struct TChange {
    enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey };
    Kind kind;
    QString key; // normalised path
    QString name;
    TData data;
};

// C0 and C1 control characters and DEL: escaped in the file, never written raw.
bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

QString Fold(const QString& text)
{
    return text.toCaseFolded();
}

// The names along a key path; empty ones are dropped, so "\A\\B\" and "A\B" are one key.
QStringList KeyNames(const QString& path)
{
    QStringList names = path.split(QLatin1Char('\\'));
    names.removeAll(QString());
    return names;
}

// The key path as stored; nullopt when a name holds something a section line
// cannot carry.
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

// The value of a key by name, whatever its case.
template <class Values>
auto FindValue(Values& values, const QString& name)
{
    const QString folded = Fold(name);
    return std::find_if(values.begin(), values.end(), [&](const TValue& value) { return Fold(value.name) == folded; });
}

const TValue* FindValue(const TTree& tree, const QString& key, const QString& name)
{
    const TKey* found = FindKey(tree, key);
    if (!found)
        return nullptr;
    const auto it = FindValue(found->values, name);
    return it == found->values.end() ? nullptr : &*it;
}

// Whether the change found what it works on (a value or key to delete).
bool Apply(TTree& tree, const TChange& change)
{
    switch (change.kind) {
    case TChange::Kind::CreateKey:
        EnsureKey(tree, change.key);
        return true;
    case TChange::Kind::SetValue: {
        TKey& key = EnsureKey(tree, change.key);
        const auto it = FindValue(key.values, change.name);
        if (it == key.values.end())
            key.values.push_back(TValue{change.name, change.data});
        else
            it->data = change.data; // the name keeps its first spelling
        return true;
    }
    case TChange::Kind::DeleteValue: {
        TKey* key = FindKey(tree, change.key);
        if (!key)
            return false;
        const auto it = FindValue(key->values, change.name);
        if (it == key->values.end())
            return false;
        key->values.erase(it);
        return true;
    }
    case TChange::Kind::DeleteKey: {
        const QString folded = Fold(change.key);
        if (folded.isEmpty() || tree.erase(folded) == 0)
            return false;
        const QString prefix = folded + QLatin1Char('\\');
        auto it = tree.lower_bound(prefix);
        while (it != tree.end() && it->first.startsWith(prefix))
            it = tree.erase(it);
        return true;
    }
    }
    return false;
}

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

// A line the reader skipped. Its text is never kept: it may hold a password.
struct TSkippedLine {
    int Line = 0; // 1-based
    const char* Reason = "";
    QString Section; // "[path]" of the section it was in; empty when none
    int LinesUnder = 0; // of a broken section header: the lines skipped with it
    qint64 Bytes = 0;   // of a line too long to be read: its length, for "%1" in Reason
};

// A line far longer than any setting, even one the link's longest line could carry with
// every character escaped: never read, so a file with one costs no more than without it.
constexpr qint64 kMaxLineBytes = 1024 * 1024;
// What the reader keeps of such a line: enough to tell a section header, after a BOM.
constexpr qsizetype kLongLineHead = 4;
// Such lines by their 1-based number, with their length in bytes.
using TLongLines = std::map<int, qint64>;

// What one read of a root file could not use.
struct TDamage {
    QString Unreadable; // why the file could not be read at all; empty when it could
    std::vector<TSkippedLine> Skipped;
    std::set<QString> OwnSections;     // keys (folded) with a section header of their own
    std::set<QString> DamagedSections; // keys (folded) with a skipped line in their section
    bool Any() const { return !Unreadable.isEmpty() || !Skipped.empty(); }
};

// `bytes`: the file as read, but of each of `longLines` only its first bytes.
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

// What this process learnt of the damage of each root file, by path.
struct TFileMemory {
    QByteArray Reported; // the damaged content last logged; empty after a clean read
    bool Unreadable = false;
    bool Damaged = false;
    std::set<QString> OwnSections;     // in every damaged read
    std::set<QString> DamagedSections; // in any damaged read
};

struct TMemory {
    std::mutex Mutex;
    std::map<QString, TFileMemory> Files;
};

TMemory& Memory()
{
    static TMemory memory;
    return memory;
}

constexpr std::size_t kMaxLoggedLines = 10;

void LogDamage(const QString& path, const TDamage& damage)
{
    if (!damage.Unreadable.isEmpty()) {
        qCWarning(lcRegistry).noquote() << damage.Unreadable + QStringLiteral("; its values are not used and "
                                                                              "nothing is written over it");
        return;
    }
    for (std::size_t i = 0; i < damage.Skipped.size() && i < kMaxLoggedLines; ++i) {
        const TSkippedLine& skipped = damage.Skipped[i];
        QString text = QStringLiteral("%1 line %2").arg(path).arg(skipped.Line);
        if (!skipped.Section.isEmpty())
            text += QStringLiteral(" in ") + skipped.Section;
        QString reason = QLatin1String(skipped.Reason);
        if (skipped.Bytes > 0)
            reason = reason.arg(skipped.Bytes);
        text += QStringLiteral(": %1, skipped").arg(reason);
        if (skipped.LinesUnder == 1)
            text += QStringLiteral(" with the line under it");
        else if (skipped.LinesUnder > 1)
            text += QStringLiteral(" with the %1 lines under it").arg(skipped.LinesUnder);
        qCWarning(lcRegistry).noquote() << text;
    }
    if (damage.Skipped.size() > kMaxLoggedLines)
        qCWarning(lcRegistry).noquote() << QStringLiteral("%1: %2 more damaged lines skipped")
                                               .arg(path)
                                               .arg(damage.Skipped.size() - kMaxLoggedLines);
}

// Remembers what a read of `path` found and logs its damage, unless the same content was
// the last one logged: the settings are read a dozen times at every start.
void NoteRead(const QString& path, const TDamage& damage, const QByteArray& content)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    {
        TMemory& memory = Memory();
        const std::lock_guard lock(memory.Mutex);
        if (!damage.Any()) {
            if (const auto it = memory.Files.find(key); it != memory.Files.end())
                it->second.Reported.clear();
            return;
        }
        TFileMemory& file = memory.Files[key];
        if (!file.Damaged) {
            file.OwnSections = damage.OwnSections;
        } else {
            std::erase_if(file.OwnSections, [&](const QString& section) { return !damage.OwnSections.count(section); });
        }
        file.DamagedSections.insert(damage.DamagedSections.begin(), damage.DamagedSections.end());
        file.Unreadable = file.Unreadable || !damage.Unreadable.isEmpty();
        file.Damaged = true;
        if (file.Reported == content)
            return;
        file.Reported = content;
    }
    LogDamage(path, damage);
}

// Stands for a file that cannot be read: the reason, and what stat says of it.
QByteArray UnreadableContent(const QString& path, const QString& reason)
{
    QByteArray content = reason.toUtf8();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        content += QByteArray::number(static_cast<qulonglong>(info.st_ino)) + ' ' +
                   QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_sec)) + '.' +
                   QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_nsec));
    return content;
}

struct TFileRead {
    TTree Tree;
    QByteArray Bytes; // as read, but only the first bytes of each of LongLines
    TLongLines LongLines;
    TDamage Damage;
};

// Reads the file into `read`, keeping only the first bytes of a line far longer than any
// setting. False with the errno when a read fails.
bool ReadLines(int fd, TFileRead* read, int* osError)
{
    QByteArray& kept = read->Bytes;
    qsizetype lineStart = 0; // in `kept`
    qint64 lineLength = 0;   // of the line read so far, in the file
    int line = 1;
    bool tooLong = false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *osError = errno;
            return false;
        }
        if (got == 0)
            break;
        const char* at = buffer;
        const char* const end = buffer + got;
        while (at < end) {
            const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* const stop = lf ? lf : end;
            const qsizetype piece = stop - at;
            if (!tooLong && lineLength + piece > kMaxLineBytes) {
                tooLong = true;
                kept.append(at, std::min<qsizetype>(piece, std::max<qsizetype>(0, kLongLineHead - (kept.size() - lineStart))));
                kept.truncate(lineStart + kLongLineHead);
            } else if (!tooLong) {
                kept.append(at, piece);
            }
            lineLength += piece;
            if (!lf)
                break;
            if (tooLong)
                read->LongLines[line] = lineLength;
            kept.append('\n');
            lineStart = kept.size();
            lineLength = 0;
            tooLong = false;
            ++line;
            at = lf + 1;
        }
    }
    if (tooLong)
        read->LongLines[line] = lineLength;
    return true;
}

// What identifies the content read, for logging its damage once: the kept bytes and the
// lengths of the lines left out.
QByteArray ContentOf(const TFileRead& read)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(read.Bytes);
    for (const auto& [line, length] : read.LongLines)
        hash.addData(QByteArray::number(line) + ':' + QByteArray::number(length) + '\n');
    return hash.result();
}

// The file's tree; a missing file is empty. False when it exists but cannot be read, as
// writing over it would then lose what it holds.
bool ReadTree(const QString& path, TFileRead* read, QString* error)
{
    *read = TFileRead{};
    const auto fail = [&](int osError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, ErrnoText(osError));
        read->Damage.Unreadable = *error;
        NoteRead(path, read->Damage, UnreadableContent(path, *error));
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            NoteRead(path, read->Damage, QByteArray());
            return true;
        }
        return fail(errno);
    }
    int osError = 0;
    const bool done = ReadLines(fd, read, &osError);
    ::close(fd);
    if (!done)
        return fail(osError);
    read->Tree = Parse(read->Bytes, read->LongLines, &read->Damage);
    NoteRead(path, read->Damage, read->Damage.Any() ? ContentOf(*read) : QByteArray());
    return true;
}

// Whether the two files hold the same bytes, read in pieces: a damaged file may be large.
bool SameBytes(const QString& one, const QString& other)
{
    QFile a(one);
    QFile b(other);
    if (a.size() != b.size() || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    for (;;) {
        const QByteArray piece = a.read(65536);
        if (piece != b.read(65536))
            return false;
        if (piece.isEmpty())
            return a.error() == QFileDevice::NoError && b.error() == QFileDevice::NoError;
    }
}

// Whether a copy of the root file as it is now is already beside it.
bool CopiedBefore(const QString& path)
{
    const QFileInfo root(path);
    const QDir folder = root.absoluteDir();
    for (const QFileInfo& copy : folder.entryInfoList({root.fileName() + QStringLiteral(".damaged-*")}, QDir::Files)) {
        if (SameBytes(path, copy.absoluteFilePath()))
            return true;
    }
    return false;
}

// Keeps a damaged root file before it is written again, as what the reader skipped would
// be gone from the new file; and a file that is no settings file at all, which is never
// written again, once, so that it is found beside the others. An earlier copy is never
// replaced. The caller holds the root's lock, so the file is still the one it read.
bool CopyAside(const QString& path, bool junk, QString* error)
{
    if (CopiedBefore(path))
        return true;
    const QString copy = CopyDamagedFile(path, 0600, error);
    if (copy.isEmpty())
        return false;
    qCWarning(lcRegistry).noquote()
        << (junk ? QStringLiteral("%1 is not a settings file: copied to %2; nothing is written over it")
                 : QStringLiteral("%1 has damaged lines: copied to %2 before it is written again"))
               .arg(path, copy);
    return true;
}

} // namespace

struct TRegistry::TImpl {
    QString filePath;
    bool replaceJunk = false;
    bool open = false;
    QString key; // the open key, normalised
    TTree view;  // the file as read at OpenKey, with `pending` applied
    std::vector<TChange> pending;
    QString lastError;

    // The value of the open key, when it exists and holds a T.
    template <class T>
    std::optional<T> Read(const QString& name) const
    {
        if (!open)
            return std::nullopt;
        const TValue* value = FindValue(view, key, name);
        if (!value)
            return std::nullopt;
        const T* data = std::get_if<T>(&value->data);
        return data ? std::optional<T>(*data) : std::nullopt;
    }

    void Change(TChange change)
    {
        if (!open) {
            lastError = QStringLiteral("no key is open");
            return;
        }
        Apply(view, change);
        pending.push_back(std::move(change));
    }

    // Reads the file afresh under the lock, applies `changes` and writes it back.
    // `lastApplied`: whether the last change found what it works on.
    bool Commit(const std::vector<TChange>& changes, bool* lastApplied)
    {
        // A settings folder the registry has to make holds secrets: the owner's only.
        if (!CreateFolders(QFileInfo(filePath).path(), kPrivateFolderMode, &lastError))
            return false;
        TFileLock lock;
        if (lock.Lock(filePath + QStringLiteral(".lock"), true, &lastError) != TFileLock::TResult::Locked)
            return false;
        TFileRead read;
        if (!ReadTree(filePath, &read, &lastError))
            return false;
        bool applied = true;
        for (const TChange& change : changes)
            applied = Apply(read.Tree, change);
        if (lastApplied)
            *lastApplied = applied;
        // A file in which no section was found is not one of ours (or no longer is):
        // like one that cannot be read, it is left as it is.
        const bool junk = !read.Damage.Skipped.empty() && read.Damage.OwnSections.empty();
        if (!read.Damage.Skipped.empty() && !CopyAside(filePath, junk, &lastError))
            return false;
        if (junk && !replaceJunk) {
            lastError = filePath + QStringLiteral(" is not a settings file (no section found in it); nothing is "
                                                  "written over it");
            return false;
        }
        if (!WriteFileAtomically(filePath, Serialise(read.Tree), 0600, &lastError))
            return false;
        view = std::move(read.Tree);
        return true;
    }

    bool CommitPending()
    {
        if (pending.empty())
            return true;
        const std::vector<TChange> changes = std::move(pending);
        pending.clear();
        return Commit(changes, nullptr);
    }
};

TRegistry::TRegistry(QString filePath) : m_impl(std::make_unique<TImpl>())
{
    m_impl->filePath = std::move(filePath);
}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::ReplaceJunk()
{
    m_impl->replaceJunk = true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    // A failure to commit the previous key stays in LastError.
    CloseKey();
    const std::optional<QString> path = NormaliseKey(key);
    if (!path) {
        m_impl->lastError = QStringLiteral("invalid key name %1").arg(key);
        return false;
    }
    TFileRead read;
    if (!ReadTree(m_impl->filePath, &read, &m_impl->lastError))
        return false;
    m_impl->view = std::move(read.Tree);
    const bool exists = HasKey(m_impl->view, *path);
    if (!exists && !canCreate) {
        m_impl->lastError = QStringLiteral("the key %1 does not exist").arg(key);
        return false;
    }
    m_impl->open = true;
    m_impl->key = *path;
    if (!exists)
        m_impl->Change(TChange{TChange::Kind::CreateKey, *path, {}, {}});
    return true;
}

bool TRegistry::CloseKey()
{
    const bool ok = m_impl->CommitPending();
    m_impl->open = false;
    m_impl->key.clear();
    m_impl->view.clear();
    return ok;
}

QString TRegistry::CurrentKey() const
{
    if (!m_impl->open)
        return {};
    const TKey* key = FindKey(m_impl->view, m_impl->key);
    return QLatin1Char('\\') + (key ? key->path : m_impl->key);
}

bool TRegistry::KeyExists(const QString& key) const
{
    const std::optional<QString> path = NormaliseKey(key);
    if (!path)
        return false;
    TFileRead read;
    QString error;
    if (!ReadTree(m_impl->filePath, &read, &error))
        return false;
    for (const TChange& change : m_impl->pending)
        Apply(read.Tree, change);
    return HasKey(read.Tree, *path);
}

bool TRegistry::KeyMayBeDamaged(const QString& key) const
{
    const std::optional<QString> path = NormaliseKey(key);
    if (!path)
        return false;
    const QString folded = Fold(*path);
    TMemory& memory = Memory();
    const std::lock_guard lock(memory.Mutex);
    const auto it = memory.Files.find(QFileInfo(m_impl->filePath).absoluteFilePath());
    if (it == memory.Files.end())
        return false;
    const TFileMemory& file = it->second;
    return file.Unreadable ||
           (file.Damaged && (!file.OwnSections.count(folded) || file.DamagedSections.count(folded)));
}

bool TRegistry::ValueExists(const QString& name) const
{
    return m_impl->open && FindValue(m_impl->view, m_impl->key, name) != nullptr;
}

QStringList TRegistry::ValueNames() const
{
    QStringList names;
    if (!m_impl->open)
        return names;
    if (const TKey* key = FindKey(m_impl->view, m_impl->key)) {
        for (const TValue& value : key->values)
            names.append(value.name);
    }
    return names;
}

QStringList TRegistry::SubKeyNames() const
{
    QStringList names;
    if (!m_impl->open)
        return names;
    const QString folded = Fold(m_impl->key);
    const QString prefix = folded.isEmpty() ? QString() : folded + QLatin1Char('\\');
    const qsizetype depth = folded.isEmpty() ? 0 : folded.count(QLatin1Char('\\')) + 1;
    for (auto it = m_impl->view.lower_bound(prefix); it != m_impl->view.end() && it->first.startsWith(prefix); ++it) {
        if (it->first.isEmpty() || it->first.indexOf(QLatin1Char('\\'), prefix.size()) >= 0)
            continue;
        names.append(it->second.path.section(QLatin1Char('\\'), depth, depth));
    }
    return names;
}

std::optional<qint32> TRegistry::ReadInteger(const QString& name) const
{
    return m_impl->Read<qint32>(name);
}

std::optional<bool> TRegistry::ReadBool(const QString& name) const
{
    const std::optional<qint32> value = ReadInteger(name);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

std::optional<QString> TRegistry::ReadString(const QString& name) const
{
    return m_impl->Read<QString>(name);
}

void TRegistry::WriteInteger(const QString& name, qint32 value)
{
    m_impl->Change(TChange{TChange::Kind::SetValue, m_impl->key, name, value});
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    m_impl->Change(TChange{TChange::Kind::SetValue, m_impl->key, name, value});
}

bool TRegistry::DeleteValue(const QString& name)
{
    if (!ValueExists(name))
        return false;
    m_impl->Change(TChange{TChange::Kind::DeleteValue, m_impl->key, name, {}});
    return true;
}

bool TRegistry::DeleteKey(const QString& key)
{
    const std::optional<QString> path = NormaliseKey(key);
    if (!path || path->isEmpty()) {
        m_impl->lastError = QStringLiteral("cannot delete the key %1").arg(key);
        return false;
    }
    // Pending writes go first, in the order they were made.
    std::vector<TChange> changes = std::move(m_impl->pending);
    m_impl->pending.clear();
    changes.push_back(TChange{TChange::Kind::DeleteKey, *path, {}, {}});
    bool applied = false;
    if (!m_impl->Commit(changes, &applied)) {
        QString ignored;
        TFileRead read;
        if (m_impl->open && ReadTree(m_impl->filePath, &read, &ignored)) // the view must not show what was not written
            m_impl->view = std::move(read.Tree);
        return false;
    }
    if (m_impl->open && !HasKey(m_impl->view, m_impl->key)) {
        m_impl->open = false;
        m_impl->key.clear();
    }
    if (!applied)
        m_impl->lastError = QStringLiteral("the key %1 does not exist").arg(key);
    return applied;
}

QString TRegistry::LastError() const
{
    return m_impl->lastError;
}

} // namespace tarvo::platform
