// The configurator's language table (TZLanguage): the texts of the chosen language of
// "ZLanguage.lng" (the built-in English texts when it cannot be read), looked up by key
// (case ignored; a missing key reads as "?key?"), and the translation of the
// configurator's forms by their controls' names. The file is read by the same reader as
// the receiver's "Language.lng", and the choice is the receiver's (value "Language" at
// "\Software\Ostrel"); the form rules are the configurator's own. One table serves the
// process (CreateConfiguratorLanguageTable); window thread only.
#pragma once

#include "configurator/ConfiguratorUi.h"
#include "link/LanguageFile.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace tarvo::configurator {

struct TZLanguageSetup {
    QString Path{};         // the language file, as the program's paths resolve "ZLanguage.lng"
    QString RegistryFile{}; // the current user's settings root, which keeps the choice
    QByteArray CodePage = "windows-1252";
    IConfiguratorUi* Ui = nullptr; // null: a failed load is only logged
    bool Silent = false;           // a host's silent operation: a failed load is only logged
    std::function<void(const QString&)> Log{}; // a log of the host's own, told of a failed load too
};

// The bytes of "ZLanguage.lng" as the build compiled them from the default language's
// text, built into the configurator (English only).
QByteArray BuiltInConfiguratorLanguageFile();

class TZLanguage {
public:
    static constexpr const char* kFileName = "ZLanguage.lng";
    // Item data that the table translates by: a tree node holds its key (its design
    // caption), a grid's header item the component name of its column.
    static constexpr int kTranslationRole = Qt::UserRole;

    explicit TZLanguage(TZLanguageSetup setup = {});

    // Loads the texts of the stored choice (the first language of the file without one).
    // A missing, unreadable or damaged file never stops the configurator: the table keeps
    // the texts it has, or takes the built-in English ones when it has none yet; the reason
    // is logged and shown when a window system exists and the configurator is not silent.
    bool LoadLanguage();
    void SetSilent(bool silent) { m_setup.Silent = silent; }

    QString GetText(const QString& key) { return m_texts.GetText(key); }
    QString LanguageName() const { return m_texts.LanguageName(); }
    QStringList LanguageNames() const { return m_texts.LanguageNames(); }

    // The name of a control less its three-letter kind ("MainFormFrm" gives "MainForm").
    static QString KeyOfName(const QString& name);

    // Translates a form at once unless a form of that name is registered already.
    void RegisterForm(QObject* form);
    // Forgets the form of that name; registering it again translates it again.
    void UnregisterForm(QObject* form);
    void TranslateForm(QObject* form);
    void TranslateComponent(QObject* component);

private:
    TZLanguageSetup m_setup;
    link::TLanguageTexts m_texts;
    bool m_hasTexts = false; // a load has given the table its texts
    QList<QPointer<QObject>> m_forms;
};

// The process's table, created and loaded by the first call; later calls return it as it
// is. Null before the first call.
TZLanguage& CreateConfiguratorLanguageTable(const TZLanguageSetup& setup);
TZLanguage* ConfiguratorLanguageTable();

} // namespace tarvo::configurator
