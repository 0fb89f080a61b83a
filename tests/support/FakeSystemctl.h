// A stand-in for systemctl in a test folder: a script that logs each call's arguments and
// keeps one service's ActiveState in a file, as a real service would move through its
// states, for the panel's service restart.
#pragma once

#include "tests/support/FileTestUtil.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace tarvo::testsupport {

struct TFakeSystemctl {
    QString Script; // the program to run in place of systemctl
    QString State;  // the service's ActiveState
    QString Calls;  // one line per call: its arguments

    explicit TFakeSystemctl(const QString& folder)
        : Script(folder + "/systemctl")
        , State(folder + "/state")
        , Calls(folder + "/calls")
    {
    }

    // `stop` and `start` are the states each verb leaves; every call ends with `exitCode`.
    void Write(const char* initial, const char* stop, const char* start, int exitCode = 0) const
    {
        Write(initial, stop, start, "", exitCode, "");
    }

    // As above, but only calls of `refusedVerb` fail: they print `complaint` on stderr, end
    // with `exitCode` and leave the state as it was, as systemctl does for a user without the
    // right to change the service.
    void Write(const char* initial, const char* stop, const char* start, const char* refusedVerb, int exitCode,
               const char* complaint) const
    {
        WriteBytes(State, initial);
        WriteBytes(Script, QStringLiteral("#!/bin/sh\n"
                                          "echo \"$@\" >> '%1'\n"
                                          "if [ -n '%6' ] && [ \"$1\" = '%6' ]; then echo '%7' >&2; exit %5; fi\n"
                                          "case \"$1\" in\n"
                                          "show) cat '%2' ;;\n"
                                          "stop) printf %3 > '%2' ;;\n"
                                          "start) printf %4 > '%2' ;;\n"
                                          "esac\n"
                                          "[ -n '%6' ] && exit 0\n"
                                          "exit %5\n")
                               .arg(Calls, State, QLatin1String(stop), QLatin1String(start))
                               .arg(exitCode)
                               .arg(QLatin1String(refusedVerb), QLatin1String(complaint))
                               .toUtf8());
        QFile::setPermissions(Script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList CallLines() const { return QString::fromUtf8(FileBytes(Calls)).split('\n', Qt::SkipEmptyParts); }
};

} // namespace tarvo::testsupport
