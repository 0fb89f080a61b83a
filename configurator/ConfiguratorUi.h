// Everything of the configurator's windows that waits for the operator or makes a noise:
// message boxes and the warning beep. The configurator's windows and dialogs take an
// IConfiguratorUi, so tests script it (tests/support) and never block. The configurator
// has its own interface because it may not link the receiver's windows. Texts are shown
// as plain text. Window thread only.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace tarvo::configurator {

class IConfiguratorUi {
public:
    virtual ~IConfiguratorUi() = default;

    // A modal box with an OK button; returns when the operator has closed it.
    virtual void Message(QWidget* parent, const QString& text) = 0;
    // The system's warning sound.
    virtual void Beep() = 0;
};

// The real boxes (Qt Widgets). Where the process has no QApplication (a host without
// windows), a box is logged instead of shown, so such a host never blocks or aborts.
std::unique_ptr<IConfiguratorUi> CreateQtConfiguratorUi();

// True when boxes can be shown at all: the process runs a QApplication.
bool HasWindowSystem();

// The title of every box the configurator shows: its window's title (whichever of its
// dialogs asks), else the parent's window's, else the program's name.
QString ConfiguratorBoxTitle(const QWidget* parent);

} // namespace tarvo::configurator
