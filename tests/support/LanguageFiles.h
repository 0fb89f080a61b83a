// Language files as a broken installation may hold them, one of each kind the reader
// refuses, for the tests that show a program goes on with its built-in texts; and a
// program laid out as installed, so that its resources can be broken without touching
// the build's.
#pragma once

#include "link/LanguageFile.h"
#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <unistd.h>

namespace tarvo::testsupport {

enum class TLanguageDamage { Missing, Empty, Truncated, RandomBytes, Folder };

struct TDamagedLanguageFile {
    TLanguageDamage Damage;
    const char* Name;   // the case's name in the tests' names
    const char* Reason; // part of the reason the program gives
};

// (Files the process may not read are left out: the tests run as root too.)
inline const TDamagedLanguageFile kDamagedLanguageFiles[] = {
    {TLanguageDamage::Missing, "Missing", "Language file not found"},
    {TLanguageDamage::Empty, "Empty", "damaged (language count)"},
    {TLanguageDamage::Truncated, "Truncated", "damaged (text)"},
    {TLanguageDamage::RandomBytes, "RandomBytes", "damaged (language count)"},
    {TLanguageDamage::Folder, "Folder", "is a directory"},
};

inline std::string DamageName(const ::testing::TestParamInfo<TDamagedLanguageFile>& info)
{
    return info.param.Name;
}

inline void PrintTo(const TDamagedLanguageFile& file, std::ostream* out)
{
    *out << file.Name;
}

// Puts a damaged file at `path`, in place of whatever is there.
inline void LayDamagedLanguageFile(TLanguageDamage damage, const QString& path)
{
    if (QFileInfo(path).isDir())
        ASSERT_TRUE(QDir(path).removeRecursively());
    else
        QFile::remove(path);
    link::TLanguageFile good;
    good.Names = {"English", "Eesti"};
    good.Entries = {{"Ok", {"OK", "Olgu"}}, {"Cancel", {"Cancel", "Loobu"}}};
    const QByteArray bytes = link::WriteLanguageFile(good, link::kCompiledCodePage);
    switch (damage) {
    case TLanguageDamage::Missing: break;
    case TLanguageDamage::Empty: WriteBytes(path, {}); break;
    case TLanguageDamage::Truncated: WriteBytes(path, bytes.left(bytes.size() - 3)); break;
    case TLanguageDamage::RandomBytes: WriteBytes(path, RandomBytes(4096)); break;
    case TLanguageDamage::Folder: ASSERT_TRUE(QDir().mkpath(path)); break;
    }
}

// Copies every file under `resources` (as the build places them) to `to`; false when one
// could not be copied.
inline bool CopyResources(const QString& resources, const QString& to)
{
    QDirIterator files(resources, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString copy = to + "/" + QDir(resources).relativeFilePath(from);
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(from, copy))
            return false;
    }
    return QDir().mkpath(to);
}

// Lays `executable` of the build out as an installed program: root/bin/NAME (a hard link,
// else a copy) and, in root/share/tarvo, a copy of the resources the build placed beside
// it. The program's path; empty when it could not be laid out.
inline QString InstallProgram(const QString& executable, const QString& root)
{
    const QString program = root + "/bin/" + QFileInfo(executable).fileName();
    if (!QDir().mkpath(root + "/bin"))
        return {};
    if (::link(QFile::encodeName(executable).constData(), QFile::encodeName(program).constData()) != 0 &&
        !QFile::copy(executable, program))
        return {};
    const bool copied = CopyResources(QFileInfo(executable).absolutePath() + "/../share/tarvo", root + "/share/tarvo");
    return copied ? program : QString();
}

} // namespace tarvo::testsupport
