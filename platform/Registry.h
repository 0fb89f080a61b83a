// The settings store: keys holding typed values (DWORD integers and strings), one file per
// root (the current user's, the local machine's). Key paths are written with backslashes
// ("\Software\Ostrel\External COM port"); key and value names keep their spelling and
// blanks and are compared without regard to case.
//
// A TRegistry object is used like a registry handle: open a key, read and write its
// values, close it. Reads see the file as it was when the key was opened, plus this
// object's own writes. Writes are collected and committed when the key is closed (or the
// object is destroyed): under an exclusive lock on the root, the file is read afresh, the
// changes are applied to it and it is replaced atomically, mode 0600. So writers in
// different processes (receiver, panels, plug-in) never lose each other's values.
//
// A damaged file is logged (category tarvo.registry: the file, the line and why, once per
// content) and never lost: a file that cannot be read, or holds no section at all, is not
// written over, and one with damaged lines is copied aside before the first commit
// replaces it. A line is taken whole or skipped as damaged, never in part; one far longer
// than any setting (over 1 MiB) is skipped while the file is read, never held whole.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarvo::platform {

enum class TRegistryRoot { CurrentUser, LocalMachine };

class TRegistry {
public:
    // `filePath` is the root's file (Paths::RegistryFile); it need not exist yet.
    explicit TRegistry(QString filePath);
    ~TRegistry(); // commits what is still pending (CloseKey)
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Opens `key` (a leading backslash is optional). With `canCreate` a missing key is
    // created (with its parent keys); without, false when it does not exist.
    bool OpenKey(const QString& key, bool canCreate);
    // Commits the pending writes and closes the key. False, with LastError(), when the
    // file could not be written; the writes are then lost and the file is unchanged.
    bool CloseKey();
    QString CurrentKey() const;
    // A file in which no section was found is never written over, unless the writes of
    // this registry are the operator's own: they may then replace it, once it has been
    // copied aside.
    void ReplaceJunk();

    bool KeyExists(const QString& key) const;
    // Whether values of `key` may be missing from what this process read of the file: it
    // could not be read, or a line was skipped as damaged in the key's own section, or
    // anywhere while the key had no section header of its own (the damaged line may be
    // that header). Kept for the life of the process, also once the file has been written
    // again without the damaged lines.
    bool KeyMayBeDamaged(const QString& key) const;
    // Values of the open key.
    bool ValueExists(const QString& name) const;
    QStringList ValueNames() const;
    QStringList SubKeyNames() const;

    // No value when the value is missing or of another kind.
    std::optional<qint32> ReadInteger(const QString& name) const;
    // A DWORD; any value other than 0 reads as true.
    std::optional<bool> ReadBool(const QString& name) const;
    std::optional<QString> ReadString(const QString& name) const;

    void WriteInteger(const QString& name, qint32 value);
    void WriteBool(const QString& name, bool value); // DWORD 1 or 0
    void WriteString(const QString& name, const QString& value);
    bool DeleteValue(const QString& name);
    // Deletes a key with its subkeys and values (committed at once).
    bool DeleteKey(const QString& key);

    QString LastError() const;
    const QString& FilePath() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::platform
