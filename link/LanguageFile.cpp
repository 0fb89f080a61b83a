/*
 * Reads and writes the binary language file: a count of languages and their names, then a count of
 * keys, each key followed by one text per language. Every integer is four bytes, low byte first,
 * and every string is such a length followed by that many bytes in the given code page. TReader
 * walks the bytes with a single offset and refuses any count or length the remaining bytes cannot
 * hold. TLanguageTexts keeps the chosen language's texts under lower-case keys behind a mutex.
 */
#include "link/LanguageFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

namespace tarvo::link {

namespace {

class TReader {
public:
    TReader(const QByteArray& bytes, QStringDecoder& decode) : m_bytes(bytes), m_decode(decode) {}

    std::optional<qint32> Int()
    {
        if (m_bytes.size() - m_at < 4)
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_at);
        m_at += 4;
        // The top byte is widened to quint32 before the shift by 24, so a byte of 0x80 or more
        // does not shift into a signed int's sign bit; bytes 01 02 00 00 give 513.
        return static_cast<qint32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<quint32>(p[3]) << 24);
    }

    std::optional<QString> String()
    {
        const auto length = Int();
        // A negative length, one above kMaxLanguageString, or one longer than the bytes left fails
        // the string; a length of 0 gives an empty text.
        if (!length || *length < 0 || *length > kMaxLanguageString || m_bytes.size() - m_at < *length)
            return std::nullopt;
        QByteArray text = m_bytes.mid(m_at, *length);
        m_at += *length;
        const qsizetype zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero); // a text ends at its first zero byte
        return m_decode(text);
    }

    // Counts are bounded by what the rest of the file can hold (4 bytes per string at least).
    std::optional<qint32> Count(qint64 stringsPerItem)
    {
        const auto count = Int();
        // The product is taken in qint64: 10 keys in a file of 2 languages need 10 * 3 * 4 = 120
        // bytes left, so a huge count fails here before anything is reserved or looped over.
        if (!count || *count < 0 || static_cast<qint64>(*count) * stringsPerItem * 4 > m_bytes.size() - m_at)
            return std::nullopt;
        return count;
    }

private:
    const QByteArray& m_bytes;
    QStringDecoder& m_decode;
    qsizetype m_at = 0;
};

void AppendInt(QByteArray& out, qint32 value)
{
    const auto v = static_cast<quint32>(value);
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.append(bytes, 4);
}

void AppendString(QByteArray& out, QStringEncoder& encode, const QString& text)
{
    // The encoded text is cut to kMaxLanguageString bytes, so the file holds no length that
    // ReadLanguageFile would refuse.
    const QByteArray bytes = QByteArray(encode(text)).left(kMaxLanguageString);
    AppendInt(out, static_cast<qint32>(bytes.size()));
    out.append(bytes);
}

} // namespace

std::optional<TLanguageFile> ReadLanguageFile(const QByteArray& bytes, const QByteArray& codePage, QString* error)
{
    const auto fail = [&](const char* what) -> std::optional<TLanguageFile> {
        if (error)
            *error = QStringLiteral("the language file is damaged (%1)").arg(QLatin1String(what));
        return std::nullopt;
    };
    // The code page is taken as a codec name; a name the decoder does not know fails before any
    // bytes are read.
    QStringDecoder decode(codePage.constData());
    if (!decode.isValid())
        return fail("unknown code page");
    TReader reader(bytes, decode);
    TLanguageFile file;
    const auto languages = reader.Count(1);
    if (!languages)
        return fail("language count");
    for (qint32 i = 0; i < *languages; ++i) {
        const auto name = reader.String();
        if (!name)
            return fail("language name");
        file.Names << *name;
    }
    // Each key is one string for itself and one text per language.
    const auto keys = reader.Count(1 + static_cast<qint64>(*languages));
    if (!keys)
        return fail("key count");
    file.Entries.reserve(static_cast<std::size_t>(*keys));
    for (qint32 k = 0; k < *keys; ++k) {
        TLanguageEntry entry;
        const auto key = reader.String();
        if (!key)
            return fail("key");
        entry.Key = *key;
        for (qint32 i = 0; i < *languages; ++i) {
            const auto text = reader.String();
            if (!text)
                return fail("text");
            entry.Texts << *text;
        }
        file.Entries.push_back(std::move(entry));
    }
    return file;
}

std::optional<TLanguageFile> ReadLanguageFileAt(const QString& path, const QByteArray& codePage, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = file.exists() ? QStringLiteral("cannot read %1: %2").arg(path, file.errorString())
                                   : QStringLiteral("Language file not found: %1").arg(path);
        }
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QString reason;
    auto language = ReadLanguageFile(bytes, codePage, &reason);
    if (!language && error)
        *error = QStringLiteral("%1: %2").arg(path, reason);
    return language;
}

QByteArray WriteLanguageFile(const TLanguageFile& file, const QByteArray& codePage)
{
    QStringEncoder encode(codePage.constData());
    QByteArray out;
    AppendInt(out, static_cast<qint32>(file.Names.size()));
    for (const QString& name : file.Names)
        AppendString(out, encode, name);
    AppendInt(out, static_cast<qint32>(file.Entries.size()));
    for (const TLanguageEntry& entry : file.Entries) {
        AppendString(out, encode, entry.Key);
        for (qsizetype i = 0; i < file.Names.size(); ++i)
            AppendString(out, encode, entry.Texts.value(i));
    }
    return out;
}

void TLanguageTexts::Apply(const TLanguageFile& file, const QString& choice)
{
    // lastIndexOf gives -1 for a choice not in the file, which becomes 0, the first language; of
    // two languages with the same name, the later one is taken.
    const qsizetype chosen = std::max<qsizetype>(file.Names.lastIndexOf(choice), 0);
    QHash<QString, QString> texts;
    for (const TLanguageEntry& entry : file.Entries) {
        const QString key = entry.Key.toLower();
        // Keys are folded to lower case, so "OK" and "ok" are the same key.
        if (!texts.contains(key)) // the first entry of a key counts
            texts.insert(key, entry.Texts.value(chosen));
    }
    // The new texts are built before the lock is taken, so look-ups only wait for the swap.
    const std::lock_guard lock(m_mutex);
    m_languageNames = file.Names;
    m_languageName = file.Names.isEmpty() ? QString() : file.Names[chosen];
    m_texts = std::move(texts);
}

QString TLanguageTexts::GetText(const QString& key)
{
    const std::lock_guard lock(m_mutex);
    const QString folded = key.toLower();
    const auto it = m_texts.constFind(folded);
    if (it != m_texts.constEnd())
        return *it;
    // A missing key is stored as "?key?" in the case it was first asked for, so later look-ups in
    // any case return that same text.
    const QString missing = QLatin1Char('?') + key + QLatin1Char('?');
    m_texts.insert(folded, missing);
    return missing;
}

QString TLanguageTexts::LanguageName() const
{
    const std::lock_guard lock(m_mutex);
    return m_languageName;
}

QStringList TLanguageTexts::LanguageNames() const
{
    const std::lock_guard lock(m_mutex);
    return m_languageNames;
}

} // namespace tarvo::link
