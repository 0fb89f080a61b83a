#include "link/Language.h"

#include "link/SettingsGroups.h"

#include <QFile>
#include <QLoggingCategory>
#include <QVariant>

Q_LOGGING_CATEGORY(lcLanguage, "tarvo.language")

namespace tarvo::link {

namespace {

std::optional<TLanguageFile> ReadFile(const QString& path, const QByteArray& codePage, QString* error)
{
    QString reason;
    auto language = ReadLanguageFileAt(path, codePage, &reason);
    if (!language && QFile::exists(path))
        qCWarning(lcLanguage).noquote() << reason;
    if (!language && error)
        *error = reason;
    return language;
}

} // namespace

bool TLanguage::Load(const QString& path, const QString& choice, const QByteArray& codePage, QString* error)
{
    const auto file = ReadFile(path, codePage, error);
    if (!file)
        return false;
    Apply(*file, choice);
    return true;
}

void TLanguage::Apply(const TLanguageFile& file, const QString& choice)
{
    m_texts.Apply(file, choice);
}

QString TLanguage::GetText(const QString& key)
{
    return m_texts.GetText(key);
}

QString TLanguage::LanguageName() const
{
    return m_texts.LanguageName();
}

QStringList TLanguage::LanguageNames() const
{
    return m_texts.LanguageNames();
}

QString TLanguage::KeyOfName(const QString& name)
{
    return name.size() > 3 ? name.left(name.size() - 3) : QString();
}

void TLanguage::RegisterForm(QObject* form)
{
    if (!form || m_forms.contains(form))
        return;
    m_forms << form;
    TranslateForm(form);
}

void TLanguage::UnregisterForm(QObject* form)
{
    m_forms.removeAll(form);
}

void TLanguage::TranslateForm(QObject* form)
{
    form->setProperty("windowTitle", GetText(KeyOfName(form->objectName())));
    for (QObject* component : form->findChildren<QObject*>())
        TranslateComponent(component);
}

void TLanguage::TranslateComponent(QObject* c)
{
    // Matched by class name, so the engine needs no widget library; the first rule that
    // fits the control's class (or a base class) applies.
    const QString name = c->objectName();
    // Qt's own inner controls (a menu bar's extension button) are named "qt_...", a tab
    // bar's scroll buttons "ScrollLeftButton" and "ScrollRightButton".
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || (c->parent() && c->parent()->inherits("QTabBar")))
        return;
    const QString key = KeyOfName(name);
    if (c->inherits("QLabel")) {
        if (name != QLatin1String("NewEventBlinkLabel"))
            c->setProperty("text", GetText(key));
    } else if (c->inherits("QGroupBox")) {
        if (key != QLatin1String("NoText"))
            c->setProperty("title", GetText(key));
    } else if (c->inherits("QAbstractButton")) {
        c->setProperty("text", GetText(key));
    } else if (c->inherits("QAction")) {
        if (c->property("text").toString() != QLatin1String("-") && !c->property("isSeparator").toBool())
            c->setProperty("text", GetText(key));
    } else if (c->inherits("QMenu")) {
        c->setProperty("title", GetText(key));
    } else {
        TControlTranslator translator;
        {
            const std::lock_guard lock(m_translatorMutex);
            translator = m_translator;
        }
        if (translator)
            translator(c, key);
    }
}

void TLanguage::SetControlTranslator(TControlTranslator translator)
{
    const std::lock_guard lock(m_translatorMutex);
    m_translator = std::move(translator);
}

QString ReadLanguageChoice(const QString& registryFile)
{
    platform::TRegistry registry(registryFile);
    if (!registry.OpenKey(QLatin1String(kRootKey), false))
        return {};
    return registry.ReadString(QStringLiteral("Language")).value_or(QString());
}

void WriteLanguageChoice(const QString& registryFile, const QString& name)
{
    // A save like any other: what fails it (a full disk) is said once with the settings'.
    platform::TRegistry registry(registryFile);
    if (!stored::OpenToSave(registry, QLatin1String(kRootKey)))
        return;
    registry.WriteString(QStringLiteral("Language"), name);
    stored::Close(registry);
}

TLanguageFile ReadBuiltInLanguage(const QByteArray& bytes)
{
    QString error;
    auto file = ReadLanguageFile(bytes, kCompiledCodePage, &error);
    if (!file) {
        qCCritical(lcLanguage).noquote() << "the built-in texts do not read:" << error;
        return {};
    }
    return std::move(*file);
}

QString LanguageFilePath(const platform::Paths& paths, const QString& name)
{
    // Something else of that name where no file is (a folder, say) is read, so that the
    // reason names it for what it is, where it is.
    const QString found = paths.ResourcePath(name);
    return found.isEmpty() ? paths.ResourceDir() + QLatin1Char('/') + name : found;
}

QString BuiltInLanguageNotice(const QString& reason)
{
    return QStringLiteral("%1; the built-in English texts are used").arg(reason);
}

bool CreateLanguageTable(TLanguage& table, const QString& path, const QString& registryFile,
                         const TLanguage::TChooser& chooser, const QByteArray& codePage, QString* problem)
{
    QString reason;
    const auto file = ReadLanguageFileAt(path, codePage, &reason);
    if (!file) {
        // Reception must never wait for a translation: the texts the program was built with.
        const QString notice = BuiltInLanguageNotice(reason);
        qCWarning(lcLanguage).noquote() << notice;
        table.Apply(ReadBuiltInLanguage(BuiltInLanguageFile()), ReadLanguageChoice(registryFile));
        if (problem)
            *problem = notice;
        return false;
    }
    QString choice = ReadLanguageChoice(registryFile);
    if (choice.isEmpty() && chooser) {
        chooser(file->Names);
        choice = ReadLanguageChoice(registryFile); // the chooser may have stored one
    }
    table.Apply(*file, choice);
    return true;
}

} // namespace tarvo::link
