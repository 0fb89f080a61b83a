// The options password that guards the options dialog and the configurators. It is kept
// only as a salted PBKDF2-HMAC-SHA256 hash, stored as
//     pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>
// and the empty text means "no password". Older settings hold the Base64 form of the
// password itself; such a value is accepted and turned into a hash when read.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarvo::link {

constexpr int kOptionsPasswordIterations = 100000;

// The stored form of a password typed by the operator; empty for an empty password.
QString HashOptionsPassword(const QString& password, int iterations = kOptionsPasswordIterations);

// True when `stored` is already a hash of this form.
bool IsOptionsPasswordHash(const QString& stored);

// The stored form of a value read from settings or a file: a hash stays as it is, the
// empty text stays empty, and anything else is taken as the legacy Base64 form of the
// password (in `codePage`) and hashed. A legacy value that is not Base64 is hashed as it
// stands, so it can never turn into "no password".
QString NormalizeOptionsPassword(const QString& stored, const QByteArray& codePage = "windows-1252");

// True when `entered` matches `stored` (compared in constant time); an empty `stored`
// means no password is set, and anything entered matches.
bool VerifyOptionsPassword(const QString& entered, const QString& stored);

} // namespace tarvo::link
