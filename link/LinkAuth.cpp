#include "link/LinkAuth.h"

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <QFile>
#include <QRandomGenerator>

#include <nettle/hmac.h>
#include <nettle/memops.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvo::link::linkauth {

QByteArray RandomBytes(int count)
{
    // QRandomGenerator::system() draws from the kernel's random source (getrandom).
    std::vector<quint32> words(static_cast<std::size_t>(count + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), count);
}

QByteArray Proof(const QByteArray& cookie, const char* role, const QByteArray& serverNonce,
                 const QByteArray& clientNonce)
{
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, static_cast<std::size_t>(cookie.size()),
                        reinterpret_cast<const std::uint8_t*>(cookie.constData()));
    hmac_sha256_update(&ctx, std::strlen(role), reinterpret_cast<const std::uint8_t*>(role));
    hmac_sha256_update(&ctx, static_cast<std::size_t>(serverNonce.size()),
                       reinterpret_cast<const std::uint8_t*>(serverNonce.constData()));
    hmac_sha256_update(&ctx, static_cast<std::size_t>(clientNonce.size()),
                       reinterpret_cast<const std::uint8_t*>(clientNonce.constData()));
    QByteArray digest(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    hmac_sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

bool ProofMatches(const QByteArray& expected, const QByteArray& received)
{
    if (expected.size() != received.size() || expected.isEmpty())
        return false;
    return memeql_sec(expected.constData(), received.constData(), static_cast<std::size_t>(expected.size())) != 0;
}

namespace {

// Group-readable for the operators allowed to run panels, never world-readable.
constexpr mode_t kCookieMode = 0640;

// Writes `cookie` over the bytes of the cookie file of an earlier start, in place: on a
// full disk the new file beside it cannot be had, while the old one's bytes need no room.
// Only a regular file of a cookie's size is taken, and it keeps the cookie's mode.
bool RewriteCookieInPlace(const QString& path, const QByteArray& cookie, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = platform::ErrnoText(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        *error = platform::ErrnoText(errno);
    else if (!S_ISREG(st.st_mode) || st.st_size != cookie.size()) {
        *error = QStringLiteral("it is no cookie of an earlier start");
        ok = false;
    } else {
        // A descriptor just opened, without O_APPEND, writes from the file's start.
        int osError = 0;
        if (::fchmod(fd, kCookieMode) != 0 || ::fdatasync(fd) != 0)
            osError = errno;
        else if (!platform::WriteAll(fd, cookie.constData(), static_cast<std::size_t>(cookie.size()), &osError) ||
                 ::fdatasync(fd) != 0)
            osError = osError != 0 ? osError : errno;
        ok = osError == 0;
        if (!ok)
            *error = platform::ErrnoText(osError);
    }
    ::close(fd);
    return ok;
}

} // namespace

std::optional<QByteArray> CreateLinkCookie(const QString& path, QString* error)
{
    const QByteArray cookie = RandomBytes(kCookieSize);
    QString reason;
    if (platform::WriteFileAtomically(path, cookie, kCookieMode, &reason))
        return cookie;
    QString inPlace;
    if (RewriteCookieInPlace(path, cookie, &inPlace))
        return cookie;
    if (error)
        *error = QStringLiteral("%1 (nor can the cookie of an earlier start be written over: %2)").arg(reason, inPlace);
    return std::nullopt;
}

std::optional<QByteArray> ReadLinkCookie(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the link cookie %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray cookie = file.read(kCookieSize + 1);
    if (cookie.size() != kCookieSize) {
        if (error)
            *error = QStringLiteral("the link cookie %1 is not %2 bytes long").arg(path).arg(kCookieSize);
        return std::nullopt;
    }
    return cookie;
}

} // namespace tarvo::link::linkauth
