// The language chooser (TLanguageChooseFrm): a small modal dialog listing the languages
// of "Language.lng"; its button stores the selected one as the language choice, which the
// language table loads at the next start. Shown when no language is chosen yet (as the
// language table's chooser, before any other window exists) and from the main window's
// language command. Window thread only.
#pragma once

#include "receiver/LinkTypes.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QButtonGroup;
class QGroupBox;
class QPushButton;

namespace tarvo::receiver {

// The group grows by 20 pixels per language and the button and the window follow it. The
// window's height is given with its frame; the client area is that less a frame
// allowance, as the frame lies outside it here. No languages: the design's sizes.
struct TChooserGeometry {
    int GroupHeight;
    int ButtonTop;
    int FormHeight;
    int ClientHeight;
    bool operator==(const TChooserGeometry&) const = default;
};
TChooserGeometry ChooserGeometry(qsizetype languageCount);

class TLanguageChooseFrm : public QDialog {
    Q_OBJECT

public:
    // The choice is stored in `registryFile` (the current user's settings root).
    explicit TLanguageChooseFrm(QString registryFile, QWidget* parent = nullptr);
    ~TLanguageChooseFrm() override;

    // Registers the form with `language` for its life (which translates it) and takes
    // the group's caption from it.
    void Translate(TLanguage& language);

    // Lists `names` in order and selects the last one equal to `current` (exactly), or
    // the first when none is.
    void Fill(const QStringList& names, const QString& current);
    // The selected language, or empty when the list is empty.
    QString SelectedName() const;

private:
    void SellectLangBtnClick();

    QString m_registryFile;
    TLanguage* m_language = nullptr;
    QStringList m_names;
    QGroupBox* m_chooseLangRadioGrp;
    QButtonGroup* m_choices;
    QPushButton* m_sellectLangBtn;
};

// Shows the chooser modally over `parent` and returns when it is closed. Translated by
// `language` only when a choice is stored already (at the first start no texts are
// loaded yet); the current language of `language` is preselected.
void ShowLanguageChooser(QWidget* parent, TLanguage* language, const QStringList& names, const QString& registryFile);

// The chooser that CreateLanguageTable asks when no language is chosen yet. Called on
// another thread (the engine's), it shows the chooser on the main thread and waits for
// it, so the main thread must not be waiting for that thread meanwhile.
TLanguage::TChooser LanguageChooser(TLanguage* language, const QString& registryFile);

} // namespace tarvo::receiver
