// An alarm player for the tests of the alarm-sound rule and of the windows that ring by it:
// records every sound it is asked to play, and says a sound plays while told to.
#pragma once

#include "link/AlarmMachines.h"

#include <QString>
#include <QStringList>

namespace tarvo::testsupport {

class TFakeAlarmPlayer : public link::IAlarmPlayer {
public:
    bool IsPlaying() const override { return Playing; }
    void PlaySound(const QString& fileName) override { Played.push_back(fileName); }

    bool Playing = false;
    QStringList Played;
};

} // namespace tarvo::testsupport
