// The configurator's about box (TZAboutFrm): the configurator's name, version and update
// date. Under the maker's own name (the translated "MainForm" text begins with "Z") it
// shows the maker's logo and web address; otherwise the plain background. Created for one
// showing and freed after it; not registered with the language table. Window thread only.
#pragma once

#include "configurator/ConfiguratorLanguage.h"

#include <QDialog>
#include <QString>

namespace tarvo::configurator {

// What the two configurator builds say in their about boxes; part of a build's profile.
struct TZAboutInfo {
    QString Version;
    QString UpdateDate;
    QString WebAddress; // only displayed; empty: none
    static TZAboutInfo BuiltIn(); // the receiver's built-in configurator
    static TZAboutInfo PlugIn();  // the plug-in library
};

class TZAboutFrm : public QDialog {
    Q_OBJECT

public:
    TZAboutFrm(TZLanguage& language, const TZAboutInfo& info, QWidget* parent = nullptr);
};

// Shows a new about box modally and frees it when it is closed.
void ShowConfiguratorAbout(QWidget* parent, TZLanguage& language, const TZAboutInfo& info);

} // namespace tarvo::configurator
