/*
 * Checks that NameForAccessibility, given a form and a callback that maps an object name to
 * display text, gives each named widget under the form an accessible description equal to its
 * object name and an accessible name taken from what the widget already shows. A name set by the
 * form, a label's text, a buddy label, a button or check box caption and a menu title are kept.
 * Grids and memos take the callback's text, and a widget with nothing else falls back to its
 * object name.
 */
#include "platform/FormNames.h"

#include "tests/support/AccessibleText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::platform {
namespace {

using testsupport::ReadAccessible;

TEST(NameForAccessibility, NamedWidgetsAreFoundByTheirComponentNames)
{
    QWidget form;
    form.setObjectName("MainFrm");
    auto* layout = new QVBoxLayout(&form);
    // add names each widget before the layout takes it, so every widget is a named child of the
    // form by the time the form is walked.
    const auto add = [&](auto* widget, const char* name) {
        widget->setObjectName(name);
        layout->addWidget(widget);
        return widget;
    };
    auto* caption = add(new QLabel("Phone:"), "PhoneLbl");
    auto* phone = add(new QLineEdit, "PhoneEdt");
    caption->setBuddy(phone);
    auto* grid = add(new QTableView, "ObjectGrd");
    auto* memo = add(new QPlainTextEdit, "EventsMmo");
    auto* untranslated = add(new QLineEdit, "FilterEdt");
    auto* own = add(new QLineEdit, "PasswordEdt");
    own->setAccessibleName("Options password");
    auto* button = add(new QPushButton("OK"), "OkBtn");
    auto* check = add(new QCheckBox("Started"), "StartedChk");
    // Given no object name, so both its description and its name must stay empty.
    auto* unnamed = new QLineEdit;
    layout->addWidget(unnamed);
    // Parented to the form but kept out of the layout, and still expected to read by its title.
    auto* menu = new QMenu(QStringLiteral("File"), &form);
    menu->setObjectName("FileMmi");

    // The callback returns an empty string for every other name; the FilterEdt case shows that an
    // empty answer leaves the object name as the accessible name.
    NameForAccessibility(&form, [](const QString& name) {
        return name == "ObjectGrd" ? QString("Objects") : name == "EventsMmo" ? QString("Events") : QString();
    });

    struct Case {
        const char* what;
        QWidget* widget;
        QString description;
        QString name;
    };
    const std::vector<Case> cases = {
        {"the form", &form, "MainFrm", ""},
        {"a label keeps its text", caption, "PhoneLbl", "Phone:"},
        {"an edit named by its label", phone, "PhoneEdt", "Phone:"},
        {"a grid gets the translated name", grid, "ObjectGrd", "Objects"},
        {"a memo gets the translated name", memo, "EventsMmo", "Events"},
        {"without a translation, the component name", untranslated, "FilterEdt", "FilterEdt"},
        {"a name set by the form stays", own, "PasswordEdt", "Options password"},
        {"a button keeps its caption", button, "OkBtn", "OK"},
        {"a check box keeps its caption", check, "StartedChk", "Started"},
        {"an unnamed widget is left alone", unnamed, "", ""},
        {"a menu reads by its title", menu, "FileMmi", "File"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadAccessible(c.widget, QAccessible::Description), c.description) << c.what;
        EXPECT_EQ(ReadAccessible(c.widget, QAccessible::Name), c.name) << c.what;
    }
}

} // namespace
} // namespace tarvo::platform
