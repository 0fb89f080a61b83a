// A window sink for tests: records every call the window end of the link makes, in
// order, and keeps the objects it was given.
#pragma once

#include "link/WindowLink.h"

#include <QStringList>

#include <vector>

namespace tarvo::testsupport {

// Records each sink call as one string in Calls, in the order the calls arrive. Tests compare that
// list as a whole.
struct TRecordingWindowSink : link::IWindowSink {
    QStringList Calls;
    // Copies of the objects from AddObject, in the same order as their "Object:" entries in Calls.
    std::vector<codec::TMyObject> Objects;

    void EventMsg(const QString& text) override { Calls << "Event:" + text; }
    void ShowMessage(const QString& text) override { Calls << "Message:" + text; }
    void RefreshSummary() override { Calls << "Summary"; }
    // Panel 1 with text "Online" is recorded as "Status1:Online".
    void UpdateStatusBar(int panel, const QString& text) override { Calls << QString("Status%1:%2").arg(panel).arg(text); }
    void BeginObjectList() override { Calls << "Begin"; }
    void AddObject(const codec::TMyObject& object) override
    {
        Calls << "Object:" + QString::fromStdString(object.ObjectID);
        Objects.push_back(object);
    }
    void EndObjectList() override { Calls << "End"; }
    void SettingsChanged() override { Calls << "Settings"; }
    void RouteDeviceData(const QString& number, const codec::TByteArray& bytes) override
    {
        // Only the byte count is kept, not the bytes: five bytes for object 12 are recorded as
        // "Device:12:5".
        Calls << QString("Device:%1:%2").arg(number).arg(bytes.size());
    }
    void ConfigurationRefused(const QString& number) override { Calls << "Refused:" + number; }
    void LinkLost() override { Calls << "LinkLost"; }
    void LinkMade() override { Calls << "LinkMade"; }
    void ShowDebugMessage(const QString& text) override { Calls << "Debug:" + text; }
};

} // namespace tarvo::testsupport
