#include "receiver/About.h"

#include "platform/FormNames.h"

#include <QDesktopServices>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace tarvo::receiver {

namespace {

// A web address shown as a link: plain text (the address is a build setting, not markup),
// opened by a click or, with the focus, by Enter or Space.
class TLinkLabel final : public QLabel {
public:
    TLinkLabel(std::function<void()> onClick, QWidget* parent)
        : QLabel(parent)
        , m_onClick(std::move(onClick))
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
        QPalette blue = palette();
        blue.setColor(QPalette::WindowText, Qt::blue);
        setPalette(blue);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            m_onClick();
        else
            QLabel::keyPressEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

QIcon ProgramIcon()
{
    return QIcon(QStringLiteral(":/tarvo/tarvo.svg"));
}

TAboutInfo TAboutInfo::OfBuild()
{
    return {QStringLiteral(TARVO_VERSION), QStringLiteral(TARVO_WEB_ADDRESS)};
}

void OpenUrlOnDesktop(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

TAboutFrm::TAboutFrm(TLanguage* language, TAboutInfo info, TUrlOpener opener, QWidget* parent)
    : QDialog(parent)
    , m_language(language)
    , m_info(std::move(info))
    , m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("AboutFrm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(373, 275);

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(4, 4, 365, 267);

    m_titleLbl = platform::NamedLabel(QStringLiteral("TitleLbl"), QStringLiteral("Tarvo"), {16, 8, 333, 64}, panel);
    QFont titleFont(QStringLiteral("Times New Roman"));
    titleFont.setPixelSize(40);
    titleFont.setBold(true);
    m_titleLbl->setFont(titleFont);
    m_titleLbl->setAlignment(Qt::AlignCenter);

    // The product picture is the program's own icon; without a way to draw it (no SVG
    // plug-in) the place stays empty rather than showing an empty frame.
    // The picture is an unnamed label inside the named place, so translating the box's
    // labels leaves it alone.
    QWidget* picture = platform::NamedPicture(QStringLiteral("Image2"), {16, 84, 112, 112}, panel);
    const QPixmap icon = ProgramIcon().pixmap(112, 112);
    auto* iconLabel = new QLabel(picture);
    iconLabel->setGeometry(0, 0, 112, 112);
    iconLabel->setPixmap(icon);
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setAccessibleName(QStringLiteral("Tarvo"));
    picture->setVisible(!icon.isNull());
    QLabel* programName = platform::NamedLabel(QStringLiteral("ProgramNameLbl"), QStringLiteral("Tarvo"), {144, 96, 205, 20}, panel);
    QFont nameFont(QStringLiteral("Verdana"));
    nameFont.setPixelSize(13);
    programName->setFont(nameFont);
    m_programVersionLab = platform::NamedLabel(QStringLiteral("ProgramVersionLab"), QString(), {144, 124, 205, 20}, panel);

    // No maker's logo is shipped, so its place is never shown.
    QWidget* logo = platform::NamedPicture(QStringLiteral("Image4"), {16, 208, 112, 48}, panel);
    logo->hide();
    auto* link = new TLinkLabel([this] { wwwMovrentLblClick(); }, panel);
    link->setObjectName(QStringLiteral("wwwMovrentLbl"));
    link->setGeometry(144, 198, 205, 20);

    // A button to close the box from the keyboard or the mouse, not only by Escape.
    auto* ok = new QPushButton(QStringLiteral("Ok"), panel);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setGeometry(274, 230, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    if (m_language)
        m_language->RegisterForm(this);
    // The address is the build's, whatever the language says for the label.
    link->setText(m_info.WebAddress);
    // The product's own name (tested after translation) shows its link.
    const bool ownName = m_titleLbl->text().startsWith(QLatin1Char('T'));
    link->setVisible(ownName && !m_info.WebAddress.isEmpty());
    platform::NameForAccessibility(this);
}

TAboutFrm::~TAboutFrm()
{
    if (m_language)
        m_language->UnregisterForm(this);
}

void TAboutFrm::ShowVersion()
{
    setWindowTitle(QStringLiteral("About"));
    const QString version = m_language ? m_language->GetText(QStringLiteral("Version")) : QStringLiteral("Version");
    m_programVersionLab->setText(version + QStringLiteral(" : ") + m_info.Version);
}

void TAboutFrm::wwwMovrentLblClick()
{
    if (m_opener && !m_info.WebAddress.isEmpty())
        m_opener(QUrl::fromUserInput(m_info.WebAddress));
}

void ShowAboutBox(QWidget* parent, TLanguage* language, const TUrlOpener& opener, const TAboutInfo& info)
{
    TAboutFrm box(language, info, opener, parent);
    box.ShowVersion();
    box.exec();
}

} // namespace tarvo::receiver
