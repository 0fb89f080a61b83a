// The about box (TAboutFrm): the program's icon, name and version, and, when the translated
// title is the product's own name ("T...") and the build has one, the link to the product's
// web site. Created
// for one showing by ShowAboutBox and freed after it; registered with the language table
// (when there is one) for its life. Window thread only.
#pragma once

#include "receiver/LinkTypes.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;

namespace tarvo::receiver {

struct TAboutInfo {
    QString Version;    // "major.minor.release"
    QString WebAddress; // shown as the link; empty: no link
    // What the build says: the project's version and the configured web address.
    static TAboutInfo OfBuild();
};

// The program's own icon (empty where no SVG plug-in can draw it).
QIcon ProgramIcon();

// Opens an address with the desktop's handler (QDesktopServices in production).
using TUrlOpener = std::function<void(const QUrl&)>;
void OpenUrlOnDesktop(const QUrl& url);

class TAboutFrm : public QDialog {
    Q_OBJECT

public:
    // `language` may be null (no table loaded): the design texts stay.
    TAboutFrm(TLanguage* language, TAboutInfo info, TUrlOpener opener, QWidget* parent = nullptr);
    ~TAboutFrm() override;

    // The caption and the version line, set at each showing.
    void ShowVersion();

private:
    void wwwMovrentLblClick();

    TLanguage* m_language;
    TAboutInfo m_info;
    TUrlOpener m_opener;
    QLabel* m_titleLbl;
    QLabel* m_programVersionLab;
};

// Shows a new about box modally and frees it when it is closed.
void ShowAboutBox(QWidget* parent, TLanguage* language, const TUrlOpener& opener = OpenUrlOnDesktop,
                  const TAboutInfo& info = TAboutInfo::OfBuild());

} // namespace tarvo::receiver
