/*
 * Reads the device catalogue: the file is read whole up to the size limit, deciphered with DES in
 * ECB mode, decoded from its code page, trimmed of block fill and given LF line ends, then split
 * into sections of key and value pairs that every look-up walks in file order. ReadCatalogueText
 * does all the checking and returns the text. LoadFromFile and SetCatalogueLines only parse text
 * into m_sections, which the const look-ups share. A device is found by its exact Name, or by its
 * MVT_ID through CatalogueDeviceType. Keys match without regard to case, and the first pair of a
 * key in a section wins.
 */
#include "receiver/catalogue/LicenseManagerDM.h"

#include "link/Settings.h"
#include "platform/Registry.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <nettle/des.h>

#include <algorithm>
#include <iterator>
#include <limits>

namespace tarvo::receiver {

namespace {

// Leading and trailing characters up to and including the blank: the zero bytes or
// blanks that fill the last block.
QString TrimFill(const QString& text)
{
    // Any code unit up to and including U+0020 counts as fill, so tabs, CR and LF at either end go
    // too; "[A]\n" followed by five zero bytes becomes "[A]", while zero bytes inside the text
    // stay.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

// A catalogue that lists no device yet: comment lines and blank ones only. Deciphered junk
// all but never looks like that, as nearly every block of it holds a control character.
bool IsEmptyCatalogue(const QString& text, const QStringList& lines)
{
    // Junk is marked by C0 controls other than tab and LF, by DEL and by the C1 range; CR is not
    // tested because the caller has already turned every CR into LF.
    const bool control = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < u' ' && u != u'\t' && u != u'\n') || (u >= 0x7F && u <= 0x9F);
    });
    // Text with nothing left after trimming, such as a file of fill only, splits into one empty
    // line and so counts as an empty catalogue.
    return !control && std::all_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        const QString trimmed = line.trimmed();
        return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'));
    });
}

// Only ASCII digits are accepted, plus a to f in either case for base 16, with no sign, blank or
// prefix, so toLongLong later never sees text it would read another way; empty text is refused.
bool IsDigits(QStringView text, int base)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool decimal = u >= u'0' && u <= u'9';
        const bool hex = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!decimal && !(base == 16 && hex))
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> DecipherCatalogue(const QByteArray& key, const QByteArray& cipherText)
{
    // Refused before any work, so des_decrypt is only ever given whole blocks and an 8-byte key.
    if (key.size() != DES_KEY_SIZE || cipherText.size() % DES_BLOCK_SIZE != 0)
        return std::nullopt;
    des_ctx context;
    // A weak key still deciphers as DES; which key the files use is the operator's choice.
    des_set_key(&context, reinterpret_cast<const std::uint8_t*>(key.constData()));
    // Sized as the ciphertext: ECB deciphers block by block into the same length, and no fill is
    // removed here.
    QByteArray plainText(cipherText.size(), Qt::Uninitialized);
    des_decrypt(&context, static_cast<std::size_t>(cipherText.size()),
                reinterpret_cast<std::uint8_t*>(plainText.data()),
                reinterpret_cast<const std::uint8_t*>(cipherText.constData()));
    return plainText;
}

std::optional<QByteArray> EncipherCatalogue(const QByteArray& key, const QByteArray& plainText)
{
    if (key.size() != DES_KEY_SIZE)
        return std::nullopt;
    const qsizetype remainder = plainText.size() % DES_BLOCK_SIZE;
    QByteArray filled = plainText;
    // Text of 13 bytes has remainder 5 and gets 3 zero bytes, making 16; empty text has remainder
    // 0 but still gets 8, so the file is never empty, which the reader would refuse.
    if (plainText.isEmpty() || remainder != 0)
        filled.append(DES_BLOCK_SIZE - remainder, '\0');
    des_ctx context;
    des_set_key(&context, reinterpret_cast<const std::uint8_t*>(key.constData()));
    QByteArray cipherText(filled.size(), Qt::Uninitialized);
    des_encrypt(&context, static_cast<std::size_t>(filled.size()), reinterpret_cast<std::uint8_t*>(cipherText.data()),
                reinterpret_cast<const std::uint8_t*>(filled.constData()));
    return cipherText;
}

QByteArray ReadCatalogueKey(const QString& registryFile)
{
    platform::TRegistry registry(registryFile);
    // A missing key or value falls back to the default, so only a value that is actually stored
    // decides otherwise.
    if (!registry.OpenKey(QString::fromLatin1(link::kRootKey), false))
        return kDefaultCatalogueKey;
    const auto stored = registry.ReadString(QString::fromLatin1(kCatalogueKeyValue));
    if (!stored)
        return kDefaultCatalogueKey;
    for (const QChar c : *stored) {
        // A character above U+00FF cannot be one byte of the key; the empty result is not 8 bytes,
        // so ReadCatalogueText refuses it.
        if (c.unicode() > 0xFF)
            return {}; // not one byte a character: no key
    }
    // Latin-1 maps each character to one byte; a value of other than 8 characters is returned as
    // it stands and is refused later by the same size check.
    return stored->toLatin1();
}

bool IsPlainPluginName(const QString& dllName)
{
    // These are substring checks, so "a..b.dll" is refused as well as "../x.dll".
    return !dllName.contains(QLatin1Char('/')) && !dllName.contains(QLatin1Char('\\')) &&
           !dllName.contains(QLatin1String("..")) && !dllName.contains(QChar(u'\0'));
}

std::int64_t CatalogueDeviceType(const QString& value)
{
    constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
    // Only a lower-case "0x" prefix selects hexadecimal: "0x1F" gives 31, while "0X1F" is tried as
    // decimal digits, fails, and gives 0.
    const bool hex = value.startsWith(QLatin1String("0x"));
    const QStringView digits = hex ? QStringView(value).mid(2) : QStringView(value);
    if (!IsDigits(digits, hex ? 16 : 10))
        return 0;
    bool ok = false;
    // After the digit check, only overflow can make toLongLong fail; "2147483648" parses but
    // exceeds kLargest and gives 0, so 0 stands for every value that cannot be read.
    const qlonglong number = digits.toLongLong(&ok, hex ? 16 : 10);
    return ok && number <= kLargest ? number : 0;
}

TLicenseManager::TLicenseManager(QByteArray key, QByteArray codePage)
    : m_key(std::move(key))
    , m_codePage(std::move(codePage))
{
}

bool TLicenseManager::LoadFromFile(const QString& path, QString* error)
{
    // m_sections is replaced only after the text passes, so a refused file leaves the previous
    // catalogue in place.
    const auto text = ReadCatalogueText(path, error);
    if (!text)
        return false;
    m_sections = Sections(text->split(QLatin1Char('\n')));
    return true;
}

std::optional<QString> TLicenseManager::ReadCatalogueText(const QString& path, QString* error) const
{
    const auto fail = [&](const QString& reason) -> std::optional<QString> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, reason);
        return std::nullopt;
    };
    // The key and code page are checked before the file, so a bad setting is reported even when
    // the file is missing.
    if (m_key.size() != DES_KEY_SIZE)
        return fail(QStringLiteral("the catalogue key setting %1 is not 8 one-byte characters")
                        .arg(QString::fromLatin1(kCatalogueKeyValue)));
    QStringDecoder decoder(m_codePage.constData());
    if (!decoder.isValid())
        return fail(QStringLiteral("unknown code page %1").arg(QString::fromLatin1(m_codePage)));

    const QFileInfo info(path);
    // A path that does not exist goes on to open, whose error text then names the cause.
    if (info.exists() && !info.isFile())
        return fail(QStringLiteral("not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // One byte more than the limit tells a file that is too long, whatever its size says.
    const QByteArray bytes = file.read(kMaxCatalogueFileSize + 1);
    // A read error is checked before the size, so a failed read is never taken for a short file.
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (bytes.isEmpty())
        return fail(QStringLiteral("empty"));
    if (bytes.size() > kMaxCatalogueFileSize)
        return fail(QStringLiteral("longer than %1 bytes").arg(kMaxCatalogueFileSize));
    if (bytes.size() % DES_BLOCK_SIZE != 0)
        return fail(
            QStringLiteral("%1 bytes, not a whole number of 8-byte blocks, so not enciphered").arg(bytes.size()));

    const auto plainText = DecipherCatalogue(m_key, bytes);
    if (!plainText)
        return fail(QStringLiteral("cannot be deciphered"));
    // Fill is trimmed after decoding, where zero bytes have become characters below the blank;
    // then CR LF is replaced before lone CR, so one CR LF gives one line end, not two.
    QString text = TrimFill(decoder.decode(*plainText));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Any bytes decipher: a file enciphered with another key, or not at all, gives text
    // that is no catalogue, and the receiver would go on without its devices unsaid.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QList<TSection> sections = Sections(lines);
    // Text passes only if some section holds a key the receiver reads, or if it is an empty
    // catalogue; text with sections but none of those keys is refused.
    if (!std::any_of(sections.cbegin(), sections.cend(), IsDeviceSection) && !IsEmptyCatalogue(text, lines))
        return fail(QStringLiteral("no device section found (wrong key or not enciphered)"));
    return text;
}

void TLicenseManager::SetCatalogueLines(const QStringList& lines)
{
    m_sections = Sections(lines);
}

QList<TLicenseManager::TSection> TLicenseManager::Sections(const QStringList& lines)
{
    QList<TSection> sections;
    bool inSection = false;
    // Lines before the first header are skipped as values outside any section; a header with any
    // name, even "[]", opens a new section.
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.push_back({});
            inSection = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // An equals sign at position 0, as in "=x", gives no key, so the line is skipped.
        if (!inSection || equals <= 0)
            continue; // a value outside any section, or a line that is not one
        sections.back().push_back({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return sections;
}

bool TLicenseManager::IsDeviceSection(const TSection& section)
{
    // Text deciphered from junk may hold a line in square brackets by chance, all but
    // never one of these keys.
    return std::any_of(section.cbegin(), section.cend(), [](const QPair<QString, QString>& value) {
        return std::any_of(std::cbegin(kCatalogueKeys), std::cend(kCatalogueKeys), [&](QLatin1String key) {
            return value.first.compare(key, Qt::CaseInsensitive) == 0;
        });
    });
}

QString TLicenseManager::Value(const TSection& section, const QString& key, const QString& defaultValue)
{
    for (const auto& [name, value] : section) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return defaultValue;
}

QString TLicenseManager::GetDeviceName(std::uint8_t deviceType) const
{
    for (const TSection& section : m_sections) {
        // A section without MVT_ID reads as "0x00", and an unreadable MVT_ID also reads as 0, so
        // device type 0 finds the first such section; the name returned is empty when that section
        // has no Name.
        if (CatalogueDeviceType(Value(section, kMvtIdKey, QStringLiteral("0x00"))) == deviceType)
            return Value(section, kNameKey, QString());
    }
    return QStringLiteral("Unknown");
}

QString TLicenseManager::ReadCatalogueValue(const QString& deviceName, const QString& key,
                                            const QString& defaultValue) const
{
    if (deviceName.isEmpty())
        return defaultValue; // a device without a name has no entry, even in a section without one
    for (const TSection& section : m_sections) {
        // Name is compared exactly, with case, unlike keys; the first section with that name
        // answers even when a later one holds the key.
        if (Value(section, kNameKey, QString()) == deviceName)
            return Value(section, key, defaultValue);
    }
    return defaultValue;
}

TConfiguratorKind TLicenseManager::UseConfig(const QString& deviceName) const
{
    const QString value = ReadCatalogueValue(deviceName, kUseConfigKey, QStringLiteral("0"));
    // Values are trimmed when parsed, so " 1" is BuiltIn, but "01" or "1.0" fall through to None.
    if (value == QLatin1String("1"))
        return TConfiguratorKind::BuiltIn;
    if (value == QLatin1String("2"))
        return TConfiguratorKind::Plugin;
    return TConfiguratorKind::None;
}

QString TLicenseManager::GetConfiguratorCaption(const QString& deviceName) const
{
    switch (UseConfig(deviceName)) {
    // The catalogue's own caption wherever it gives one: the defaults say nothing to an operator.
    case TConfiguratorKind::BuiltIn: return ReadCatalogueValue(deviceName, kMenuNameKey, QStringLiteral("Pluvane"));
    case TConfiguratorKind::Plugin: return ReadCatalogueValue(deviceName, kMenuNameKey, QStringLiteral("Sorvane"));
    case TConfiguratorKind::None: break;
    }
    return QStringLiteral("noname");
}

QString TLicenseManager::PluginFileName(const QString& deviceName) const
{
    return ReadCatalogueValue(deviceName, kDllKey, QString());
}

QStringList TLicenseManager::PluginFileNames() const
{
    QStringList names;
    for (const TSection& section : m_sections) {
        // Duplicates are kept, one per section; LoadPluginLibraries skips those already loaded.
        const QString name = Value(section, kDllKey, QString());
        if (!name.isEmpty())
            names.push_back(name);
    }
    return names;
}

} // namespace tarvo::receiver
