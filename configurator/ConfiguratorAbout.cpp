/*
 * Supplies the two sets of about-box data and builds the about dialog from the language table and
 * one of them. The constructor lays out pictures and labels at fixed positions and takes the
 * title, version and update-date captions from translated texts. It then picks which pictures and
 * whether the web address are visible from the first letter of the translated main-form name.
 * ShowConfiguratorAbout names the dialog, runs it modally on the stack, and the dialog is
 * destroyed when exec returns.
 */
#include "configurator/ConfiguratorAbout.h"

#include "configurator/FormParts.h"

#include <QLabel>

namespace tarvo::configurator {

TZAboutInfo TZAboutInfo::BuiltIn()
{
    return {QStringLiteral("1.6.2"), QStringLiteral("2013.10.31"), QStringLiteral(TARVO_WEB_ADDRESS)};
}

TZAboutInfo TZAboutInfo::PlugIn()
{
    return {QStringLiteral("1.9.1"), QStringLiteral("2015.08.17"), QStringLiteral(TARVO_WEB_ADDRESS)};
}

TZAboutFrm::TZAboutFrm(TZLanguage& language, const TZAboutInfo& info, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ZAboutFrm"));
    // Custom hints keep the title, system menu and close button but leave out minimize and
    // maximize for this fixed-size box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(353, 249);
    // The title is translated once here; the box is not registered with the table, so a later
    // language change does not reach it.
    setWindowTitle(language.GetText(QStringLiteral("About")));

    // The backgrounds first, so the texts lie on them.
    QWidget* image1 = NamedPicture(QStringLiteral("Image1"), {0, 0, 353, 249}, this);
    QWidget* image2 = NamedPicture(QStringLiteral("Image2"), {0, 0, 353, 249}, this);
    NamedPicture(QStringLiteral("Image3"), {8, 8, 64, 64}, this)->hide();
    QWidget* image4 = NamedPicture(QStringLiteral("Image4"), {16, 180, 120, 48}, this);

    const QString name = language.GetText(QStringLiteral("MainForm"));
    QLabel* title = NamedLabel(QStringLiteral("MainFormLbl"), name, {8, 16, 337, 56}, this);
    QFont titleFont(QStringLiteral("Times New Roman"));
    titleFont.setPixelSize(37);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    NamedLabel(QStringLiteral("ProgramVersionLab"),
               language.GetText(QStringLiteral("ProgramVersion")) + QStringLiteral(": ") + info.Version,
               {24, 96, 305, 20}, this);
    NamedLabel(QStringLiteral("UpdatedLab"),
               language.GetText(QStringLiteral("UpdateDate")) + QStringLiteral(": ") + info.UpdateDate,
               {24, 124, 305, 20}, this);
    // The label is styled like a link (hand cursor, underline, blue), but no click is connected
    // here, so the address is only displayed.
    QLabel* address = NamedLabel(QStringLiteral("Label3"), info.WebAddress, {152, 196, 185, 20}, this);
    address->setCursor(Qt::PointingHandCursor);
    QFont underlined = address->font();
    underlined.setUnderline(true);
    address->setFont(underlined);
    QPalette blue = address->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    address->setPalette(blue);

    // The first letter of the translated name decides the look: a name beginning with "Z" shows
    // Image2 and Image4 and hides Image1; any other name, an empty one included, shows only
    // Image1. The address also needs a non-empty WebAddress.
    const bool makersName = name.startsWith(QLatin1Char('Z'));
    image1->setVisible(!makersName);
    image2->setVisible(makersName);
    image4->setVisible(makersName);
    address->setVisible(makersName && !info.WebAddress.isEmpty());
}

void ShowConfiguratorAbout(QWidget* parent, TZLanguage& language, const TZAboutInfo& info)
{
    // The box lives on the stack, so it is freed as soon as exec returns.
    TZAboutFrm box(language, info, parent);
    NameConfiguratorForm(&box, language);
    box.exec();
}

} // namespace tarvo::configurator
