// The settings store's key and value API (Registry.h): a key opened on a view of its root
// file, reads from that view, writes collected and committed under the root's lock onto
// the file read afresh. The file format is in RegistryFile.cpp, what its damage brings
// about in RegistryDamage.cpp.

#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/FileModes.h"
#include "platform/RegistryDamage.h"
#include "platform/RegistryFile.h"

#include <QFileInfo>

#include <mutex>
#include <vector>

namespace tarvo::platform {

using namespace registry;

namespace {

struct TChange {
    enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey };
    Kind kind;
    QString key; // normalised path
    QString name;
    TData data;
};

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

const QString& TRegistry::FilePath() const
{
    return m_impl->filePath;
}

} // namespace tarvo::platform
