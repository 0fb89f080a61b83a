/*
 * Hashes, recognizes and checks the options password in its pbkdf2-sha256 form. Parse splits a
 * stored text into its four "$" parts and rejects a wrong prefix, an iteration count outside 1 to
 * kMaxIterations, bad Base64, an empty salt or a hash that is not 32 bytes. Derive runs
 * PBKDF2-HMAC-SHA256 over the UTF-8 bytes of the password. Verification first normalizes the
 * stored text, so a legacy value is hashed with a fresh salt and then checked against the entered
 * text.
 */
#include "link/OptionsPassword.h"

#include "link/LinkAuth.h"

#include <QStringDecoder>
#include <QStringList>

#include <nettle/memops.h>
#include <nettle/pbkdf2.h>

namespace tarvo::link {

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltSize = 16;
constexpr int kHashSize = 32;
constexpr int kMaxIterations = 10'000'000; // a stored value must not stall a check

QByteArray Derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray key = password.toUtf8();
    QByteArray hash(kHashSize, Qt::Uninitialized);
    pbkdf2_hmac_sha256(static_cast<std::size_t>(key.size()), reinterpret_cast<const std::uint8_t*>(key.constData()),
                       static_cast<unsigned>(iterations), static_cast<std::size_t>(salt.size()),
                       reinterpret_cast<const std::uint8_t*>(salt.constData()), kHashSize,
                       reinterpret_cast<std::uint8_t*>(hash.data()));
    return hash;
}

struct TParsedHash {
    int Iterations = 0;
    QByteArray Salt;
    QByteArray Hash;
};

std::optional<TParsedHash> Parse(const QString& stored)
{
    // A valid hash splits into exactly four parts; Base64 has no "$" in its alphabet, so any extra
    // "$" gives five parts and is rejected.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kPrefix)
        return std::nullopt;
    bool ok = false;
    TParsedHash parsed;
    parsed.Iterations = parts[1].toInt(&ok);
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toInt gives 0 on failure, so the range test would reject it too, but ok is tested here so
    // that one return covers every failure.
    if (!ok || parsed.Iterations < 1 || parsed.Iterations > kMaxIterations || !salt || !hash ||
        hash.decoded.size() != kHashSize || salt.decoded.isEmpty())
        return std::nullopt;
    parsed.Salt = salt.decoded;
    parsed.Hash = hash.decoded;
    return parsed;
}

} // namespace

QString HashOptionsPassword(const QString& password, int iterations)
{
    if (password.isEmpty())
        return {};
    const QByteArray salt = linkauth::RandomBytes(kSaltSize);
    // With 100000 iterations and a 16-byte salt this gives "pbkdf2-sha256$100000$", then 24 Base64
    // characters of salt, a "$", and 44 Base64 characters of hash.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kPrefix)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(Derive(password, salt, iterations).toBase64()));
}

bool IsOptionsPasswordHash(const QString& stored)
{
    return Parse(stored).has_value();
}

QString NormalizeOptionsPassword(const QString& stored, const QByteArray& codePage)
{
    if (stored.isEmpty() || IsOptionsPasswordHash(stored))
        return stored;
    // A value that does not parse as a hash is taken as the legacy form when its Latin-1 bytes
    // decode as strict Base64.
    const auto legacy = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!legacy)
        return HashOptionsPassword(stored);
    // An unknown code page falls back to Latin-1, so the decoded bytes still become a password
    // rather than being dropped.
    QStringDecoder decode(codePage.constData());
    const QString password = decode.isValid() ? decode(legacy.decoded) : QString::fromLatin1(legacy.decoded);
    // The Base64 of an empty password is empty, which stays "no password" above.
    return HashOptionsPassword(password);
}

bool VerifyOptionsPassword(const QString& entered, const QString& stored)
{
    if (stored.isEmpty())
        return true;
    // Normalizing here lets a legacy stored value verify too. Such a value is hashed with a new
    // random salt on every call, which costs one extra PBKDF2 run.
    const auto parsed = Parse(NormalizeOptionsPassword(stored));
    if (!parsed)
        return false;
    const QByteArray hash = Derive(entered, parsed->Salt, parsed->Iterations);
    // Parse guarantees that the stored hash is kHashSize bytes, the same length Derive returns, so
    // the comparison stays within both buffers.
    return memeql_sec(hash.constData(), parsed->Hash.constData(), kHashSize) != 0;
}

} // namespace tarvo::link
