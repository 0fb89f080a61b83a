// What TMainFrm shows: the core's IMainView, and a link problem in the status bar.
#include "receiver/main/MainUnitImpl.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>

namespace tarvo::receiver {

// An empty text clears the status bar's temporary message; any other text stays there until
// replaced, since no timeout is given.
void TMainFrm::ShowLinkProblem(const QString& text)
{
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

// The returned number identifies the box so CloseMessage can take it down later.
int TMainFrm::ShowMessage(const QString& text)
{
    // The engine's messages never stop the window: each gets a box of its own.
    return m_impl->Setup.Ui->NonModalMessage(this, TBoxKind::Information, windowTitle(), text);
}

void TMainFrm::CloseMessage(int box)
{
    m_impl->Setup.Ui->CloseNonModalMessage(box);
}

// Every panel is recoloured on each call, so a change to any panel's background is shown by one
// call. Each starts from the status bar's palette: Window copies the window's own Window colour,
// Default keeps the status bar's colour, and any other background comes from PanelColour.
void TMainFrm::ColourStatusPanels()
{
    TImpl& d = *m_impl;
    for (int panel = 0; panel < kStatusPanelCount; ++panel) {
        const TPanelBackground background = d.Core->PanelBackground(panel);
        QPalette palette = statusBar()->palette();
        if (background == TPanelBackground::Window)
            palette.setColor(QPalette::Window, this->palette().color(QPalette::Window));
        else if (background != TPanelBackground::Default)
            palette.setColor(QPalette::Window, PanelColour(background));
        d.Form.StatusPanels[static_cast<std::size_t>(panel)]->setPalette(palette);
    }
}

// The caption comes from the language table by the label's object name or, without a language,
// from kStatusPanels.
void TMainFrm::ShowPanelText(int panel, const QString& text)
{
    QLabel* shown = m_impl->Form.StatusPanels[static_cast<std::size_t>(panel)];
    shown->setText(text);
    // A blank panel still tells assistive technology which panel it is.
    const QString caption = m_impl->Setup.Language
                                ? m_impl->Setup.Language->GetText(TLanguage::KeyOfName(shown->objectName()))
                                : QString::fromLatin1(kStatusPanels[static_cast<std::size_t>(panel)].Text);
    // The accessible name is set only while the panel is blank; otherwise it is cleared so that
    // the shown text is read instead.
    shown->setAccessibleName(text.isEmpty() ? caption : QString());
}

void TMainFrm::SetStatusPanelText(int panel, const QString& text)
{
    // Panel numbers outside 0 to kStatusPanelCount - 1 are ignored.
    if (panel < 0 || panel >= kStatusPanelCount)
        return;
    ShowPanelText(panel, text);
    ColourStatusPanels();
}

void TMainFrm::ShowSummary(const TSummaryTexts& summary)
{
    const TMainForm& f = m_impl->Form;
    f.SummaryWaitingGRPSLbl->setText(summary.WaitingGPRSCaption);
    f.SummaryWaintingSMSLbl->setText(summary.WaitingSMSCaption);
    f.SummaryLostLbl->setText(summary.LostCaption);
    f.WaitingGPRSCountLbl->setText(summary.WaitingGPRSCount);
    f.WaitingSMSCountLbl->setText(summary.WaitingSMSCount);
    f.LostCountLbl->setText(summary.LostCount);
    // The summary owns panels 4 and 5; the engine's UpdateStatusBar sets only panels 0 to 3.
    ShowPanelText(kPanelEventsInCOM, summary.Panel4);
    ShowPanelText(kPanelEventsInTCP, summary.Panel5);
    ColourStatusPanels();
}

bool TMainFrm::ShowEventsTicked() const
{
    return m_impl->Form.ShowEventsChk->isChecked();
}

bool TMainFrm::ShowPingsTicked() const
{
    return m_impl->Form.ShowPingChk->isChecked();
}

qsizetype TMainFrm::MemoLineCount() const
{
    const QPlainTextEdit* memo = m_impl->Form.EventsMmo;
    // A QTextDocument always holds at least one block, so an empty memo would otherwise count as
    // one line instead of 0.
    return memo->document()->isEmpty() ? 0 : memo->document()->blockCount();
}

QStringList TMainFrm::MemoLines() const
{
    const QPlainTextEdit* memo = m_impl->Form.EventsMmo;
    // Splitting an empty text would give one empty line, so an empty memo yields an empty list.
    return memo->document()->isEmpty() ? QStringList() : memo->toPlainText().split(QLatin1Char('\n'));
}

void TMainFrm::RemoveFirstMemoLine()
{
    QTextDocument* document = m_impl->Form.EventsMmo->document();
    if (document->isEmpty())
        return;
    QTextCursor cursor(document->firstBlock());
    // With two or more blocks, selecting up to the next block removes the first line together with
    // its newline. A single block has no next block, so only its text is removed.
    if (document->blockCount() > 1)
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TMainFrm::SetMemoLines(const QStringList& lines)
{
    QPlainTextEdit* memo = m_impl->Form.EventsMmo;
    // Moving the cursor to the end and keeping it visible shows the newest lines.
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    QTextCursor end = memo->textCursor();
    end.movePosition(QTextCursor::End);
    memo->setTextCursor(end);
    memo->ensureCursorVisible();
}

void TMainFrm::GridRefreshed(int selectedRow)
{
    // The columns are refitted to the new contents before scrolling, and the row is looked up in
    // the proxy.
    m_impl->Columns->Fit();
    if (selectedRow >= 0)
        m_impl->Form.ObjectGrd->scrollTo(m_impl->Proxy->index(selectedRow, 0));
}

void TMainFrm::ShowDebugMessage(const QString& text)
{
    // Lines that arrive while the debug panel is hidden are dropped, not kept for later.
    if (!m_impl->Form.DebugPnl->isHidden())
        m_impl->Form.DebugMem->appendPlainText(text);
}

void TMainFrm::SettingsChanged()
{
    // The dialogs read the settings copy when opened; the listeners' panel explains itself
    // with how the listeners run.
    TImpl& d = *m_impl;
    d.Form.StatusPanels[static_cast<std::size_t>(kPanelGPRS)]->SetExplanation(d.Copy().ListenersState);
}

} // namespace tarvo::receiver
