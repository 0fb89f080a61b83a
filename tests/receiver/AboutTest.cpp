/*
 * Tests the receiver's About box. It checks that the box shows the language table's texts with the
 * build's version and address, and that the address link appears only under the product's own
 * title and only when an address is given. It also checks that every visible label reads a name to
 * a screen reader, and that the build version has three numeric parts. The first test drives the
 * modal box through OnModal, clicking the link and then Ok. The others build TAboutFrm directly
 * and inspect it without a modal script.
 */
#include "receiver/About.h"

#include "tests/support/AccessibleText.h"
#include "tests/support/ModalScript.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::receiver {
namespace {

using testsupport::OnModal;

// A table of one language, as the receiver loads it.
void Load(TLanguage& table, const QString& title)
{
    // The wwwMovrent entry holds text that is not an address, so the first test can tell that the
    // shown link comes from the build info, not from the table.
    TLanguageFile file;
    file.Names = {"English"};
    file.Entries = {{"Title", {title}}, {"ProgramName", {"Tarvo receiver"}}, {"Version", {"Release"}},
                    {"About", {"About Tarvo"}}, {"wwwMovrent", {"not the address"}},
                    {"Ok", {"Close"}}};
    table.Apply(file, "English");
}

TEST(TAboutFrm, ShowsNameAndVersionAndOpensTheLink)
{
    TLanguage table;
    Load(table, "Tarvo");
    std::vector<QUrl> opened;
    bool seen = false;
    OnModal([&](QWidget* modal) {
        seen = true;
        EXPECT_EQ(modal->objectName(), "AboutFrm");
        EXPECT_EQ(modal->windowTitle(), "About");
        const auto text = [&](const char* name) {
            const auto* label = modal->findChild<QLabel*>(name);
            return label ? label->text() : QString("<missing %1>").arg(name);
        };
        EXPECT_EQ(text("TitleLbl"), "Tarvo");
        EXPECT_EQ(text("ProgramNameLbl"), "Tarvo receiver");
        // The line is the table's "Version" text, " : ", then the version passed in; without a
        // table the design text "Version" is used, as the case list below shows.
        EXPECT_EQ(text("ProgramVersionLab"), "Release : 2.7.1");
        auto* link = modal->findChild<QLabel*>("wwwMovrentLbl");
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->isVisible());
        EXPECT_EQ(link->text(), "www.example.org") << "the build's address, not a language text";
        EXPECT_EQ(link->textFormat(), Qt::PlainText);
        QTest::mouseClick(link, Qt::LeftButton);
        // The program's icon, no empty frame for a logo nobody ships, and a button to close.
        const auto* picture = modal->findChild<QWidget*>("Image2");
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->isVisible());
        const auto* icon = picture->findChild<QLabel*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_FALSE(modal->findChild<QWidget*>("Image4")->isVisible());
        auto* ok = modal->findChild<QPushButton*>("OkBtn");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->accessibleDescription(), "OkBtn");
        EXPECT_EQ(ok->text(), "Close") << "translated as the other dialogs' Ok";
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // The opener callback collects URLs instead of opening them, so the test can count and compare
    // them after the box closes.
    ShowAboutBox(nullptr, &table, [&](const QUrl& url) { opened.push_back(url); }, {"2.7.1", "www.example.org"});
    EXPECT_TRUE(seen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl("http://www.example.org"));
}

TEST(TAboutFrm, TheLinkShowsOnlyUnderTheProductsOwnNameAndWithAnAddress)
{
    struct Case {
        const char* what;
        const char* title; // null: no language table
        QString address;
        bool link;
        QString versionLine;
    };
    // The link shows under the title "Tarvo" with an address. It is hidden under another title or
    // with an empty address. With no table, the design texts apply and the link shows.
    const std::vector<Case> cases = {
        {"own name and address", "Tarvo", "https://example.org/", true, "Release : 1.0.0"},
        {"another title", "Vastuvotja", "https://example.org/", false, "Release : 1.0.0"},
        {"no address built in", "Tarvo", "", false, "Release : 1.0.0"},
        {"no language table: design texts", nullptr, "https://example.org/", true, "Version : 1.0.0"},
    };
    for (const Case& c : cases) {
        TLanguage table;
        if (c.title)
            Load(table, c.title);
        std::vector<QUrl> opened;
        TAboutFrm box(c.title ? &table : nullptr, {"1.0.0", c.address}, [&](const QUrl& url) { opened.push_back(url); });
        box.ShowVersion();
        box.show();
        auto* link = box.findChild<QLabel*>("wwwMovrentLbl");
        EXPECT_EQ(link->isVisible(), c.link) << c.what;
        EXPECT_EQ(box.findChild<QLabel*>("ProgramVersionLab")->text(), c.versionLine) << c.what;
        if (c.link) {
            link->setFocus();
            // Return on the focused link must open it just as a click does.
            QTest::keyClick(link, Qt::Key_Return);
            EXPECT_EQ(opened.size(), 1u) << c.what << ": the link opens from the keyboard too";
        }
    }
}

// Whatever the box shows, a screen reader reads it by a name: no empty label, no empty
// picture, a button to close it.
TEST(TAboutFrm, EverythingItShowsReadsAName)
{
    TLanguage table;
    Load(table, "Tarvo");
    // Runs once with an address and once without, so the layout with the link hidden is checked
    // too.
    for (const QString& address : {QStringLiteral("www.example.org"), QString()}) {
        TAboutFrm box(&table, {"1.0.0", address}, [](const QUrl&) {});
        box.ShowVersion();
        EXPECT_EQ(testsupport::ControlsWithoutAProperName(&box).join('\n').toStdString(), "")
            << address.toStdString();
        for (QLabel* label : box.findChildren<QLabel*>()) {
            // isVisibleTo(&box) is used because the box is never shown here. Hidden labels are
            // skipped because a screen reader never reaches them.
            if (!label->isVisibleTo(&box))
                continue;
            EXPECT_FALSE(testsupport::ReadAccessible(label, QAccessible::Name).isEmpty())
                << label->objectName().toStdString();
        }
    }
}

TEST(TAboutFrm, TheBuildGivesMajorMinorAndRelease)
{
    // "2.7.1" matches; "2.7" or "2.7.1-rc" would not.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(TAboutInfo::OfBuild().Version).hasMatch())
        << TAboutInfo::OfBuild().Version.toStdString();
}

} // namespace
} // namespace tarvo::receiver
