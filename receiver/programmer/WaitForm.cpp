#include "receiver/programmer/WaitForm.h"

#include "receiver/LinkTypes.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tarvo::receiver {

// Builds the fixed-size "Please wait" dialog: a raised panel holding a bold centred caption, a
// second centred label and a busy bar. It has no logic of its own; whoever opens it also closes
// it.
TWaitFrm::TWaitFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("WaitFrm"));
    setWindowTitle(QStringLiteral("Please wait"));
    auto* layout = new QVBoxLayout(this);
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* inner = new QVBoxLayout(panel);
    auto* caption = new QLabel(QStringLiteral("Please wait"), panel);
    caption->setTextFormat(Qt::PlainText);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    caption->setAlignment(Qt::AlignCenter);
    inner->addWidget(caption);
    auto* label = new QLabel(QStringLiteral("Please wait"), panel);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    inner->addWidget(label);
    // The search animation: a busy bar, animated by the loop that waits.
    auto* animation = new QProgressBar(panel);
    animation->setObjectName(QStringLiteral("Animate1"));
    // A range of 0 to 0 makes the bar show a moving busy indicator instead of a percentage; it
    // moves only while the event loop runs.
    animation->setRange(0, 0);
    animation->setTextVisible(false);
    inner->addWidget(animation);
    layout->addWidget(panel);
    // A fixed 240 by 120 size stops the user from resizing it.
    setFixedSize(240, 120);
    NameForAccessibility(this);
}

} // namespace tarvo::receiver
