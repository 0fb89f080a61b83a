/*
 * Builds the language chooser dialog and the helpers that size and show it. ChooserGeometry turns
 * the number of languages into the heights that Fill applies. Fill rebuilds the radio buttons, and
 * each button's id is its index into m_names, which is how SelectedName maps the checked id back
 * to a name. The button writes the chosen name to the registry file and closes the dialog.
 * LanguageChooser wraps ShowLanguageChooser so that a table built on another thread still shows
 * the dialog on the application's thread.
 */
#include "receiver/LanguageChoose.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvo::receiver {

namespace {

constexpr int kGroupTop = 8;
constexpr int kButtonHeight = 25;
constexpr int kFrameAllowance = 30; // title bar and borders counted in the window's height
const TChooserGeometry kDesign{100, 112, 145 + kFrameAllowance, 145};

} // namespace

TChooserGeometry ChooserGeometry(qsizetype languageCount)
{
    // With no languages the dialog keeps its design sizes.
    if (languageCount <= 0)
        return kDesign;
    // Three languages give a group of 3*20+40 = 100, a form of 100+25+60 = 185, a button top of
    // 8+100+10 = 118 and a client height of 155. The count is capped at 1000 so the product stays
    // within int.
    const int groupHeight = int(std::min<qsizetype>(languageCount, 1000)) * 20 + 40;
    const int formHeight = groupHeight + kButtonHeight + 60;
    return {groupHeight, kGroupTop + groupHeight + 10, formHeight, formHeight - kFrameAllowance};
}

TLanguageChooseFrm::TLanguageChooseFrm(QString registryFile, QWidget* parent)
    : QDialog(parent)
    , m_registryFile(std::move(registryFile))
{
    setObjectName(QStringLiteral("LanguageChooseFrm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Language Choose Form"));

    m_chooseLangRadioGrp = new QGroupBox(QStringLiteral("Choose Program Language"), this);
    m_chooseLangRadioGrp->setObjectName(QStringLiteral("ChooseLangRadioGrp"));
    new QVBoxLayout(m_chooseLangRadioGrp);
    m_choices = new QButtonGroup(this);

    m_sellectLangBtn = new QPushButton(QStringLiteral("Select Language"), this);
    m_sellectLangBtn->setObjectName(QStringLiteral("SellectLangBtn"));
    m_sellectLangBtn->setDefault(true);
    connect(m_sellectLangBtn, &QPushButton::clicked, this, &TLanguageChooseFrm::SellectLangBtnClick);

    // Starts with an empty list so the widgets have their design geometry before Fill is called
    // with the real names.
    Fill({}, {});
}

TLanguageChooseFrm::~TLanguageChooseFrm()
{
    // Only a form that Translate registered is unregistered.
    if (m_language)
        m_language->UnregisterForm(this);
}

void TLanguageChooseFrm::Translate(TLanguage& language)
{
    m_language = &language;
    language.RegisterForm(this);
    m_chooseLangRadioGrp->setTitle(language.GetText(QStringLiteral("ChooseProgramLanguage")));
}

void TLanguageChooseFrm::Fill(const QStringList& names, const QString& current)
{
    // Refilling deletes the previous buttons, so ids never mix with a former list.
    for (QAbstractButton* old : m_choices->buttons()) {
        m_choices->removeButton(old);
        delete old;
    }
    m_names = names;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString text = names[i];
        // A single '&' would be taken as a mnemonic marker, so it is doubled to show literally.
        auto* choice = new QRadioButton(text.replace(QLatin1Char('&'), QLatin1String("&&")), m_chooseLangRadioGrp);
        m_chooseLangRadioGrp->layout()->addWidget(choice);
        m_choices->addButton(choice, int(i));
    }
    // lastIndexOf gives -1 when `current` is absent, and max turns that into 0, so the first
    // language is checked.
    if (!names.isEmpty())
        m_choices->button(int(std::max<qsizetype>(names.lastIndexOf(current), 0)))->setChecked(true);

    const TChooserGeometry geometry = ChooserGeometry(names.size());
    m_chooseLangRadioGrp->setGeometry(8, kGroupTop, 241, geometry.GroupHeight);
    m_sellectLangBtn->setGeometry(72, geometry.ButtonTop, 105, kButtonHeight);
    setFixedSize(257, geometry.ClientHeight);
}

QString TLanguageChooseFrm::SelectedName() const
{
    const int id = m_choices->checkedId();
    // checkedId is -1 when nothing is checked, and value() gives an empty string for an
    // out-of-range id.
    return id >= 0 ? m_names.value(id) : QString();
}

void TLanguageChooseFrm::SellectLangBtnClick()
{
    const QString name = SelectedName();
    // An empty selection stores nothing, but the dialog still closes.
    if (!name.isEmpty())
        WriteLanguageChoice(m_registryFile, name);
    accept();
}

void ShowLanguageChooser(QWidget* parent, TLanguage* language, const QStringList& names, const QString& registryFile)
{
    TLanguageChooseFrm form(registryFile, parent);
    // Without a stored choice no texts are loaded yet: the design texts stay.
    if (language && !ReadLanguageChoice(registryFile).isEmpty())
        form.Translate(*language);
    form.Fill(names, language ? language->LanguageName() : QString());
    form.exec();
}

TLanguage::TChooser LanguageChooser(TLanguage* language, const QString& registryFile)
{
    return [language, registryFile](const QStringList& names) {
        // Capturing by reference is sound here only because the blocking call below waits until
        // `show` has finished.
        const auto show = [&] { ShowLanguageChooser(nullptr, language, names, registryFile); };
        // The engine may create the table on its own thread; windows live on the main one.
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application instance, or already on its thread, the dialog is shown directly.
        if (app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
        else
            show();
    };
}

} // namespace tarvo::receiver
