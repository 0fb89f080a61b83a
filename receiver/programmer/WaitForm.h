// Unit WaitForm: TWaitFrm, the "Please wait" window the GPRS programmer shows while it
// waits for a module. It has no title-bar buttons, stays on top and runs its animation on
// the window thread's loop (no thread of its own). Window thread only.
#pragma once

#include <QDialog>

namespace tarvo::receiver {

class TWaitFrm : public QDialog {
    Q_OBJECT

public:
    explicit TWaitFrm(QWidget* parent = nullptr);
};

} // namespace tarvo::receiver
