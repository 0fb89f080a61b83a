// A scripted IConfiguratorUi for the configurator's window tests: records every box and
// beep in order and never blocks.
#pragma once

#include "configurator/ConfiguratorUi.h"

#include <QString>
#include <QStringList>

namespace tarvo::testsupport {

class TFakeConfiguratorUi final : public configurator::IConfiguratorUi {
public:
    QStringList Messages; // the texts of the boxes, in order
    int Beeps = 0;

    void Message(QWidget*, const QString& text) override { Messages << text; }
    void Beep() override { ++Beeps; }
};

} // namespace tarvo::testsupport
