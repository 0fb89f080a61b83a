/*
 * Implements the language table: loading the texts with a fallback, the single process-wide
 * instance, and the translation of forms by their controls' object names. LoadLanguage reads the
 * file and the stored choice and applies the file when it reads. On failure it falls back to the
 * built-in texts only if no texts were loaded before, then reports the reason to the log category,
 * the host's log and, when allowed, a message box. RegisterForm keeps guarded pointers so each
 * form name is translated once on registration. TranslateForm sets the title from the form's own
 * name and then passes every descendant to TranslateComponent, whose caption rule depends on the
 * control's class.
 */
#include "configurator/ConfiguratorLanguage.h"

#include "link/Language.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <memory>

Q_LOGGING_CATEGORY(lcZLanguage, "tarvo.configurator.language")

namespace tarvo::configurator {

namespace {

// Controls whose design captions stay: they are set by the window, not the file.
bool KeepsDesignCaption(const QString& name)
{
    return name.startsWith(QLatin1String("NoLang"));
}

void TranslateTreeItem(TZLanguage& table, QTreeWidgetItem* item)
{
    // Tree nodes are not QObjects, so they translate by a key stored in item data instead of an
    // object name.
    const QString key = item->data(0, TZLanguage::kTranslationRole).toString();
    if (!key.isEmpty()) // a node the window added without a key keeps its text
        item->setText(0, table.GetText(key));
    // The recursion reaches every depth of the tree; only column 0 is translated.
    for (int i = 0; i < item->childCount(); ++i)
        TranslateTreeItem(table, item->child(i));
}

// The tab widget whose page `widget` is, or null.
QTabWidget* TabsOfPage(QWidget* widget)
{
    auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    // A page sits inside the tab widget's inner QStackedWidget; indexOf confirms the widget is one
    // of its tabs and not some other child of that stack.
    return tabs && tabs->indexOf(widget) >= 0 ? tabs : nullptr;
}

} // namespace

TZLanguage::TZLanguage(TZLanguageSetup setup) : m_setup(std::move(setup)) {}

bool TZLanguage::LoadLanguage()
{
    QString reason;
    const auto file = link::ReadLanguageFileAt(m_setup.Path, m_setup.CodePage, &reason);
    // The choice is read even when the file fails, so the built-in texts follow it as well.
    const QString choice = link::ReadLanguageChoice(m_setup.RegistryFile);
    if (file) {
        m_texts.Apply(*file, choice);
        m_hasTexts = true;
        return true;
    }
    // A damaged file is as good as none, and neither stops the configurator.
    QString notice = reason;
    // Texts from an earlier successful load win over the built-in ones. For example, a second
    // LoadLanguage on a damaged file keeps the language already loaded and reports only the plain
    // reason.
    if (!m_hasTexts) {
        m_texts.Apply(link::ReadBuiltInLanguage(BuiltInConfiguratorLanguageFile()), choice);
        m_hasTexts = true;
        notice = link::BuiltInLanguageNotice(reason);
    }
    qCWarning(lcZLanguage).noquote() << notice;
    if (m_setup.Log)
        m_setup.Log(notice);
    // A box needs a ui, a host that is not silent and a QApplication; otherwise the failure is
    // recorded only by the log lines above.
    if (m_setup.Ui && !m_setup.Silent && HasWindowSystem())
        m_setup.Ui->Message(nullptr, notice);
    return false;
}

QString TZLanguage::KeyOfName(const QString& name)
{
    return link::TLanguage::KeyOfName(name);
}

void TZLanguage::RegisterForm(QObject* form)
{
    // A QPointer turns null when its form is destroyed; purging those first keeps the name loop
    // below from dereferencing null.
    m_forms.removeAll(nullptr); // forms destroyed while registered
    if (!form)
        return;
    // A second form with a name already registered is neither stored nor translated.
    for (const QPointer<QObject>& known : m_forms)
        if (known->objectName() == form->objectName())
            return;
    m_forms << form;
    TranslateForm(form);
}

void TZLanguage::UnregisterForm(QObject* form)
{
    if (!form)
        return;
    const QString name = form->objectName();
    // Removal goes by name, so every registered form with this name is forgotten, together with
    // any destroyed ones.
    m_forms.removeIf([&](const QPointer<QObject>& known) { return !known || known->objectName() == name; });
}

void TZLanguage::TranslateForm(QObject* form)
{
    // The title is set as a property so any QObject is accepted; on an object without that
    // property, Qt adds it as a dynamic property.
    form->setProperty("windowTitle", GetText(KeyOfName(form->objectName())));
    // findChildren searches recursively, so controls nested in group boxes and tab pages are
    // reached too.
    for (QObject* component : form->findChildren<QObject*>())
        TranslateComponent(component);
}

void TZLanguage::TranslateComponent(QObject* c)
{
    const QString name = c->objectName();
    // Qt's own inner controls (a tab widget's bar and stack) are named "qt_...".
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
        return;
    const QString key = KeyOfName(name);
    // The first class that matches wins, and QWidget is tested last, so only widgets of none of
    // the classes above are checked as tab pages.
    if (auto* label = qobject_cast<QLabel*>(c)) {
        // The label named NewEventBlinkLabel is never retranslated; "NoLang" names keep their
        // design captions.
        if (name != QLatin1String("NewEventBlinkLabel") && !KeepsDesignCaption(name))
            label->setText(GetText(key));
    } else if (auto* group = qobject_cast<QGroupBox*>(c)) {
        if (key != QLatin1String("NoText") && !KeepsDesignCaption(name))
            group->setTitle(GetText(key));
    } else if (auto* button = qobject_cast<QAbstractButton*>(c)) {
        // Unlike labels and groups, buttons have no "NoLang" exception.
        button->setText(GetText(key)); // push, check, radio and tool buttons
    } else if (auto* action = qobject_cast<QAction*>(c)) {
        // Separators, and actions whose text is a lone "-", keep their text.
        if (!action->isSeparator() && action->text() != QLatin1String("-"))
            action->setText(GetText(key));
    } else if (auto* menu = qobject_cast<QMenu*>(c)) {
        menu->setTitle(GetText(key));
    } else if (auto* tree = qobject_cast<QTreeWidget*>(c)) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            TranslateTreeItem(*this, tree->topLevelItem(i));
    } else if (auto* grid = qobject_cast<QTableWidget*>(c)) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            QTableWidgetItem* header = grid->horizontalHeaderItem(column);
            // A header translates by the component name stored in its item data, passed through
            // KeyOfName; headers without that name keep their text.
            const QString columnName = header ? header->data(kTranslationRole).toString() : QString();
            if (!columnName.isEmpty())
                header->setText(GetText(KeyOfName(columnName)));
        }
    } else if (auto* widget = qobject_cast<QWidget*>(c)) {
        if (QTabWidget* tabs = TabsOfPage(widget))
            tabs->setTabText(tabs->indexOf(widget), GetText(key));
    }
}

namespace {

std::unique_ptr<TZLanguage>& GlobalTable()
{
    // A function-local static, destroyed at process exit; it holds null until
    // CreateConfiguratorLanguageTable fills it.
    static std::unique_ptr<TZLanguage> table;
    return table;
}

} // namespace

TZLanguage& CreateConfiguratorLanguageTable(const TZLanguageSetup& setup)
{
    std::unique_ptr<TZLanguage>& table = GlobalTable();
    // Only the first call's setup is used; setups passed to later calls are ignored.
    if (!table) {
        table = std::make_unique<TZLanguage>(setup);
        table->LoadLanguage();
    }
    return *table;
}

TZLanguage* ConfiguratorLanguageTable()
{
    return GlobalTable().get();
}

} // namespace tarvo::configurator
