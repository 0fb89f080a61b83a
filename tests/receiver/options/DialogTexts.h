// The captions a dialog shows (title, labels, buttons) for checks against the shipped
// language file: each label must show plain text, and no caption may be a missing key.
#pragma once

#include "receiver/LinkTypes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarvo::testsupport {

// The language the program ships, as the tests' build writes it.
inline void LoadShippedLanguage(receiver::TLanguage& language)
{
    QString error;
    EXPECT_TRUE(language.Load(QStringLiteral(TARVO_TEST_LANGUAGE_FILE), {}, "windows-1252", &error))
        << qPrintable(error);
}

inline QStringList CaptionTexts(const QWidget* dialog)
{
    QStringList texts{dialog->windowTitle()};
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        texts << label->text();
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->objectName());
    }
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        // A tab bar's scroll arrows are Qt's own and show no text.
        if (!button->parent()->inherits("QTabBar"))
            texts << button->text();
    }
    return texts;
}

// "?key?" is what the table shows for a key it lacks.
inline void ExpectNoMissingKey(const QStringList& texts)
{
    const QRegularExpression missing(QStringLiteral("\\?\\w+\\?"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.isEmpty() || text.contains(missing)) << qPrintable(text);
}

} // namespace tarvo::testsupport
