// Authentication of the loopback link between tarvo-service and its panels.
//
// The service creates a cookie of 32 random bytes at every start, in a file beside its
// settings (mode 0640: readable by the operators' group, who may run panels). Before any
// other line, both ends prove that they know it, without sending it:
//
//   service -> panel   "LinkHello=1;" + Ns                  protocol version 1, nonce
//   panel   -> service "LinkAuth=" + Nc + ";" + HMAC(cookie, "panel"  | Ns | Nc)
//   service -> panel   "LinkProof=" + HMAC(cookie, "engine" | Ns | Nc)
//
// Ns and Nc are 32 random bytes each, and every value travels as upper-case hexadecimal;
// HMAC is HMAC-SHA256 over the role text followed by the two raw nonces. Each line ends in
// CR LF like every link line. A connection that sends anything else first, fails a proof
// or does not finish within the handshake time is closed; nothing from it is dispatched.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo::link::linkauth {

constexpr int kCookieSize = 32;
constexpr int kNonceSize = 32;
constexpr const char* kCookieFileName = "link.cookie";

constexpr const char* kHelloCommand = "LinkHello=";
constexpr const char* kAuthCommand = "LinkAuth=";
constexpr const char* kProofCommand = "LinkProof=";
constexpr const char* kProtocolVersion = "1";

constexpr const char* kPanelRole = "panel";
constexpr const char* kEngineRole = "engine";

// Bytes from the system's cryptographic random source.
QByteArray RandomBytes(int count);

// HMAC-SHA256(cookie, role | serverNonce | clientNonce).
QByteArray Proof(const QByteArray& cookie, const char* role, const QByteArray& serverNonce,
                 const QByteArray& clientNonce);

// Compares two proofs in constant time.
bool ProofMatches(const QByteArray& expected, const QByteArray& received);

// Writes a new random cookie to `path` (atomically, mode 0640) and returns it. Where the
// new file cannot be made (a full disk), the new cookie is written over the old one's bytes.
std::optional<QByteArray> CreateLinkCookie(const QString& path, QString* error = nullptr);

// Reads the cookie at `path`; no value when the file is missing, unreadable or not a
// cookie.
std::optional<QByteArray> ReadLinkCookie(const QString& path, QString* error = nullptr);

} // namespace tarvo::link::linkauth
