// What a damaged settings root file brings about: the read of a root file that notes and
// logs its damage, the copy of a damaged file set aside before it is written again, and
// what this process learnt of each file's damage. Shared by the registry's own files alone.
#pragma once

#include "platform/RegistryFile.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <set>

namespace tarvo::platform::registry {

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

TMemory& Memory();

struct TFileRead {
    TTree Tree;
    QByteArray Bytes; // as read, but only the first bytes of each of LongLines
    TLongLines LongLines;
    TDamage Damage;
};

// The file's tree; a missing file is empty. False when it exists but cannot be read, as
// writing over it would then lose what it holds.
bool ReadTree(const QString& path, TFileRead* read, QString* error);

// Keeps a damaged root file before it is written again, as what the reader skipped would
// be gone from the new file; and a file that is no settings file at all, which is never
// written again, once, so that it is found beside the others. An earlier copy is never
// replaced. The caller holds the root's lock, so the file is still the one it read.
bool CopyAside(const QString& path, bool junk, QString* error);

} // namespace tarvo::platform::registry
