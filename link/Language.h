// The receiver's language table: the texts of the chosen language of "Language.lng" (the
// built-in English texts when it cannot be read), looked up by key (without regard to
// case; a missing key reads as "?key?"), and the translation of forms by their controls'
// names. One table serves the process for its whole life; loading again replaces its
// contents. Look-ups are safe from any thread.
#pragma once

#include "link/LanguageFile.h"

#include "platform/Paths.h"
#include "platform/Registry.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace tarvo::link {

class TLanguage {
public:
    static constexpr const char* kFileName = "Language.lng";

    // Asked for a language when none is chosen yet: the windows show the chooser (which
    // may store a choice), the service takes the first language of the file.
    using TChooser = std::function<void(const QStringList& names)>;

    // Loads the texts of `choice` (the first language when it is not in the file). False
    // with the reason when the file is missing or damaged; the table keeps what it had.
    bool Load(const QString& path, const QString& choice, const QByteArray& codePage, QString* error = nullptr);
    // Takes the texts of a language file already read, as Load does.
    void Apply(const TLanguageFile& file, const QString& choice);

    QString GetText(const QString& key);
    QString LanguageName() const;
    QStringList LanguageNames() const;

    // The name of a control less its three-letter kind ("OkBtn" gives "Ok").
    static QString KeyOfName(const QString& name);

    // Translates a form and the controls it holds by their object names, once per form.
    void RegisterForm(QObject* form);
    void UnregisterForm(QObject* form);
    void TranslateForm(QObject* form);
    void TranslateComponent(QObject* component);

    // Controls of kinds the table does not know itself (tab pages, grid columns: the
    // windows' own) are handed to this translator with their key; the windows install it,
    // so this table needs no widget library.
    using TControlTranslator = std::function<void(QObject* control, const QString& key)>;
    void SetControlTranslator(TControlTranslator translator);

private:
    TLanguageTexts m_texts;
    QList<QObject*> m_forms;
    mutable std::mutex m_translatorMutex;
    TControlTranslator m_translator;
};

// The stored language choice ("Language" at "\Software\Ostrel"); empty when none.
QString ReadLanguageChoice(const QString& registryFile);
void WriteLanguageChoice(const QString& registryFile, const QString& name);

// The bytes of "Language.lng" as the build compiled them from the default language's
// text: built into every program, so a missing or damaged file never leaves it without
// texts. Its one language is English.
QByteArray BuiltInLanguageFile();

// The texts of a language file built into a program; empty should they not read.
TLanguageFile ReadBuiltInLanguage(const QByteArray& bytes);

// The language file `name` a program reads: the data folder's when it holds one, else
// the installed one, which may be missing; where neither folder holds a file of that name,
// the first other thing of that name there (Paths::ResourcePath).
QString LanguageFilePath(const platform::Paths& paths, const QString& name);

// What the log and the operator are told when a language file cannot be read: the reason
// (it names the file) and that the program goes on with its built-in English texts.
QString BuiltInLanguageNotice(const QString& reason);

// Creates the table from the file: asks the chooser when no language is chosen yet, then
// loads the chosen one. A file that is missing, unreadable or damaged never stops the
// program: the table takes the built-in texts (no chooser is asked, no choice stored),
// the reason is logged, and false is returned with the notice for the operator in
// `problem`.
bool CreateLanguageTable(TLanguage& table, const QString& path, const QString& registryFile,
                         const TLanguage::TChooser& chooser, const QByteArray& codePage, QString* problem = nullptr);

} // namespace tarvo::link
