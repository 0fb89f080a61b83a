// What the settings root files hold and how they are written: the tree of keys and typed
// values read from a root file, the lookups on it, and the parse and the writing of the
// file format (RegistryFile.cpp describes it). Shared by the registry's own files alone.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace tarvo::platform::registry {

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

QString Fold(const QString& text);

// The key path as stored; nullopt when a name holds something a section line
// cannot carry.
std::optional<QString> NormaliseKey(const QString& key);

bool HasKey(const TTree& tree, const QString& path);
TKey* FindKey(TTree& tree, const QString& path);
const TKey* FindKey(const TTree& tree, const QString& path);

// Creates `path` and its missing parents; existing ones keep their spelling.
TKey& EnsureKey(TTree& tree, const QString& path);

// The value of a key by name, whatever its case.
template <class Values>
auto FindValue(Values& values, const QString& name)
{
    const QString folded = Fold(name);
    return std::find_if(values.begin(), values.end(), [&](const TValue& value) { return Fold(value.name) == folded; });
}

const TValue* FindValue(const TTree& tree, const QString& key, const QString& name);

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
TTree Parse(const QByteArray& bytes, const TLongLines& longLines, TDamage* damage);

QByteArray Serialise(const TTree& tree);

} // namespace tarvo::platform::registry
