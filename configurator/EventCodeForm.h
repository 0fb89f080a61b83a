// The editor of one Contact ID event code (TEventCodeFrm, EditEventCode). Event codes
// travel as 12-character texts: the classifier "E" or "R" at position 1, the 3-digit
// event code at 3 to 5, the 2-digit group at 7 and 8, the 3-digit zone at 10 to 12,
// blanks between; digits are hexadecimal. Incomplete parts are padded with "0" on the
// left; OK is taken only with a classifier, since a code without one cannot be read back
// at its fixed positions. Created for one showing and registered with the language table
// while it lasts. Window thread only.
#pragma once

#include "configurator/ConfiguratorLanguage.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tarvo::configurator {

struct TEventCodeParts {
    QString Classificator; // "E" or "R"
    QString Event;         // 3 hexadecimal digits
    QString Subgroup;      // 2
    QString Zone;          // 3
};

// A text shorter than `width` with `pad` put in front until it has the width; a longer or
// equal one cut to its first `width` characters.
QString PadLeftText(QChar pad, const QString& text, int width);
// The parts at their fixed positions (what a short text lacks stays empty).
TEventCodeParts SplitEventCode(const QString& code);
// The 12-character text of the parts, each padded to its width with "0".
QString JoinEventCode(const TEventCodeParts& parts);
bool IsEventClassificator(const QString& text);

class TEventCodeFrm : public QDialog {
    Q_OBJECT

public:
    explicit TEventCodeFrm(QWidget* parent = nullptr);

    void SetCode(const QString& code);
    QString GetCode() const;
    void SetActive(bool active);
    bool GetActive() const;

private:
    QCheckBox* m_activeChk;
    QLineEdit* m_classificatorEdt;
    QLineEdit* m_eventEdt;
    QLineEdit* m_subgroupEdt;
    QLineEdit* m_zoneEdt;
    QPushButton* m_okBtn;
};

// Edits an event code. True with `active` and `code` set on OK; false with both left
// alone when the editor is closed any other way.
bool EditEventCode(bool& active, QString& code, TZLanguage& language, QWidget* parent = nullptr);

} // namespace tarvo::configurator
