// The scope of a window operation, shared by the files of the window's behaviour.
#pragma once

#include "configurator/Main.h"

#include <QTimer>

namespace tarvo::configurator {

// Marks a window operation: keys, the idle timer and closing do nothing while
// one runs; a close asked for meanwhile is done when the outermost one ends.
class TMainFormFrm::TOperationScope {
public:
    explicit TOperationScope(TMainFormFrm& form) : m_form(form) { ++form.m_operationDepth; }
    ~TOperationScope()
    {
        if (--m_form.m_operationDepth > 0)
            return;
        // After the boxes of the operation that posted them, from the event loop as posted.
        if (!m_form.m_heldTexts.isEmpty())
            QTimer::singleShot(0, &m_form, [form = &m_form] {
                if (!form->Busy())
                    form->ShowHeldTexts();
            });
        if (m_form.m_closePending) {
            m_form.m_closePending = false;
            QTimer::singleShot(0, &m_form, [form = &m_form] { form->done(form->m_pendingResult); });
        }
    }
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

private:
    TMainFormFrm& m_form;
};

} // namespace tarvo::configurator
