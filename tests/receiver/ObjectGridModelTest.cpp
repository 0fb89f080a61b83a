/*
 * Tests the object grid model, which keeps the engine's object list and shows it as rows, both on
 * its own and behind a sorting proxy with a selection, as the window uses it. An object list
 * arrives as BeginObjectList, one MergeObject per object and EndObjectList; the rows are replaced
 * at the end in list order, while a merge outside a list changes only the stored objects until
 * RefreshGrid. A QAbstractItemModelTester watches every change and aborts on any model
 * inconsistency it detects. The sorted tests remember the selection before a list, restore it
 * afterwards and check which object ends up selected.
 */
#include "receiver/ObjectGridModel.h"

#include "tests/receiver/ReceiverTestTexts.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>

#include <memory>

namespace tarvo::receiver {
namespace {

using testsupport::Object;
using testsupport::Texts;

class ObjectGridModelTest : public ::testing::Test {
protected:
    // model is declared before tester, so it is built first and outlives the tester that watches
    // it.
    ObjectGridModelTest()
        : model(DefaultCellContext(Texts()))
        , tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
    }

    // An object list as the engine sends it: begin, the rows, end.
    void List(const std::vector<codec::TMyObject>& objects)
    {
        model.BeginObjectList();
        for (const auto& o : objects)
            model.MergeObject(o);
        // Rows change only here; the counts already restart at BeginObjectList while the old rows
        // are still shown.
        model.EndObjectList();
    }

    // Column `column` of every row, top to bottom, as `view` shows it.
    static QStringList Column(const QAbstractItemModel& view, int column)
    {
        QStringList texts;
        for (int row = 0; row < view.rowCount(); ++row)
            texts.push_back(view.index(row, column).data().toString());
        return texts;
    }

    TObjectGridModel model;
    QAbstractItemModelTester tester;
};

TEST_F(ObjectGridModelTest, AnObjectListReplacesWhatTheListHeld)
{
    List({Object("1", 1), Object("2", 1), Object("3", 1), Object("4", 1)});
    // Object 3 keeps its number, but the second list alone decides the rows, so 1, 2 and 4 go and
    // 20 and 10 come: 20 is 0x14 and 10 is 0xA.
    List({Object("20", 1), Object("3", 0), Object("10", 2)});
    EXPECT_EQ(Column(model, kColObjectID), QStringList({"0014", "0003", "000A"}));
    EXPECT_EQ(model.Objects().size(), 3u);
}

TEST_F(ObjectGridModelTest, MergeUpdatesAKnownObjectAndShowsAtTheNextRefresh)
{
    List({Object("1", 1, "imei-1")});
    codec::TMyObject update = Object("1", 0, "imei-2");
    update.IP = "10.1.1.1";
    update.PhoneNumber = "+3725";
    update.GPRSPingInterval = 60;
    update.GSMPingInterval = 600;
    update.LastGPRSTime = 45000.25;
    update.LastGSMTime = 45000.5;
    update.Path = "2";
    update.DeviceType = 7;
    update.DeviceVer = "1.0";
    update.LocalIP = "not merged";
    update.UDPPort = 999;
    // Outside a list these merges update only the stored object 1, and object 2 appears only at
    // the refresh; rows and cell texts stay as they were until RefreshGrid.
    model.MergeObject(update);
    model.MergeObject(Object("2", 2));

    EXPECT_EQ(model.rowCount(), 1) << "a merge outside a list changes no row";
    EXPECT_EQ(model.CellText(0, kColObjectState), "[WaitingForGPRSmessage]");

    model.RefreshGrid();
    ASSERT_EQ(model.rowCount(), 2);
    const codec::TMyObject& merged = model.Objects()[0];
    EXPECT_EQ(merged.IP, "10.1.1.1");
    EXPECT_EQ(merged.PhoneNumber, "+3725");
    EXPECT_EQ(merged.GPRSPingInterval, 60);
    EXPECT_EQ(merged.GSMPingInterval, 600);
    EXPECT_EQ(merged.LastGPRSTime, 45000.25);
    EXPECT_EQ(merged.LastGSMTime, 45000.5);
    EXPECT_EQ(merged.Path, "2");
    EXPECT_EQ(merged.State, 0);
    EXPECT_EQ(merged.DeviceType, 7);
    EXPECT_EQ(merged.DeviceVer, "1.0");
    EXPECT_EQ(merged.DeviceIMEI, "imei-2");
    EXPECT_EQ(merged.LocalIP, "") << "the row does not carry it";
    EXPECT_EQ(merged.UDPPort, 0);
    EXPECT_EQ(model.CellText(0, kColObjectState), "[ConnectionLost]");
    EXPECT_EQ(model.CellText(1, kColObjectID), "0002");
}

TEST_F(ObjectGridModelTest, TheSameNumberTwiceInAListGivesOneRow)
{
    // Object 5 keeps its first position, row 0, but takes the fields of its last copy: IMEI b and
    // state 2.
    List({Object("5", 1, "a"), Object("6", 1), Object("5", 2, "b")});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.CellText(0, kColDeviceIMEI), "b");
    EXPECT_EQ(model.CellText(0, kColObjectState), "[WaitingForSMSmessage]");
}

TEST_F(ObjectGridModelTest, CountsLeaveConfigurationModeOut)
{
    List({Object("1", 1), Object("2", 1), Object("3", 2), Object("4", 0), Object("5", 3), Object("6", 3)});
    // Two objects in state 1 and one each in states 2 and 0; the two in state 3 are counted only
    // by CountObjectsInState.
    EXPECT_EQ(model.StateCounts(), (TStateCounts{2, 1, 1}));
    EXPECT_EQ(model.CountObjectsInState(codec::kStateConfigMode), 2);
    model.BeginObjectList();
    EXPECT_EQ(model.StateCounts(), (TStateCounts{0, 0, 0})) << "counts follow the list, not the rows";
}

TEST_F(ObjectGridModelTest, ConfigurationModeRowKeepsItsOwnIntervals)
{
    auto withIntervals = [](const std::string& id, std::int32_t state, std::int32_t gprs, std::int32_t gsm) {
        codec::TMyObject o = Object(id, state);
        o.GPRSPingInterval = gprs;
        o.GSMPingInterval = gsm;
        return o;
    };
    // Intervals are frozen per object, not per row: object 2 keeps its own 120 and N/A (from 0),
    // not the 60 and No pings of object 1, whose row it takes.
    List({withIntervals("1", 1, 60, -1), withIntervals("2", 1, 120, 0)});
    // Object 1 leaves, so object 2 comes to the first row while going into configuration mode.
    List({withIntervals("2", 3, 5, 5)});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.CellText(0, kColGPRSPingInterval), "120");
    EXPECT_EQ(model.CellText(0, kColGSMPingInterval), "N/A");
    // Two objects swap places in the list; only the one in configuration mode is frozen.
    List({withIntervals("2", 3, 5, 5), withIntervals("3", 1, 30, 40)});
    // Object 3, not in configuration mode, shows its new 31 and 41; object 2 moves to the second
    // row and still shows the texts from before it entered configuration mode.
    List({withIntervals("3", 1, 31, 41), withIntervals("2", 3, 6, 6)});
    EXPECT_EQ(Column(model, kColGPRSPingInterval), QStringList({"31", "120"}));
    EXPECT_EQ(Column(model, kColGSMPingInterval), QStringList({"41", "N/A"}));
}

TEST_F(ObjectGridModelTest, StateCellBackground)
{
    List({Object("1", 2), Object("2", 0), Object("3", 1)});
    // States 2 and 0 colour the state cell; state 1 leaves the background role empty, so the view
    // uses its own colour.
    EXPECT_EQ(model.index(0, kColObjectState).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 0));
    EXPECT_EQ(model.index(1, kColObjectState).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_FALSE(model.index(2, kColObjectState).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.index(0, kColObjectID).data(Qt::BackgroundRole).isValid()) << "only the state column";
    EXPECT_EQ(model.headerData(kColDeviceIMEI, Qt::Horizontal).toString(), "IMEI");
}

// The rows a view measures to size a column: those of its longest texts, longest first,
// however many rows there are; none beyond the rows or the columns.
TEST_F(ObjectGridModelTest, TheRowsOfAColumnsLongestTexts)
{
    EXPECT_TRUE(model.RowsOfLongestTexts(kColDeviceIMEI, 3).empty()) << "no rows";
    // The IMEI lengths by row are 2, 6, 1, 4 and 3, so longest first the rows are 1, 3, 4, 0 and
    // 2.
    List({Object("1", 1, "ab"), Object("2", 1, "abcdef"), Object("3", 1, "a"), Object("4", 1, "abcd"),
          Object("5", 1, "abc")});
    struct Case {
        const char* what;
        int column;
        std::size_t count;
        std::vector<int> rows;
    };
    // All state cells read the same here, so ties keep row order and the first rows are returned.
    const std::vector<Case> cases = {
        {"the three longest", kColDeviceIMEI, 3, {1, 3, 4}},
        {"more than there are rows", kColDeviceIMEI, 9, {1, 3, 4, 0, 2}},
        {"none asked for", kColDeviceIMEI, 0, {}},
        {"a column of equal texts keeps the first rows", kColObjectState, 2, {0, 1}},
        {"no such column", kObjectColumnCount, 3, {}},
        {"nor before the first", -1, 3, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.RowsOfLongestTexts(c.column, c.count), c.rows) << c.what;
}

TEST_F(ObjectGridModelTest, RowsFollowTheListOrder)
{
    List({Object("1", 1), Object("2", 1), Object("3", 1)});
    List({Object("3", 1), Object("4", 1), Object("1", 1)});
    EXPECT_EQ(Column(model, kColObjectID), QStringList({"0003", "0004", "0001"}));
    // Lookups by object number and by row give -1, an empty number or nullptr when nothing
    // matches.
    EXPECT_EQ(model.RowOfObjectID("4"), 1);
    EXPECT_EQ(model.ObjectIDOfRow(2), "1");
    EXPECT_EQ(model.RowOfObjectID("2"), -1);
    EXPECT_EQ(model.ObjectIDOfRow(3), "");
    EXPECT_EQ(model.ObjectOfRow(-1), nullptr);
}

// The grid as the window shows it: a sorting proxy and a selection over it.
class SortedGridTest : public ObjectGridModelTest {
protected:
    SortedGridTest()
    {
        // The selection model sits on the proxy, so its rows are view rows; it is made after the
        // proxy has its source and is destroyed before the proxy, which is declared earlier.
        proxy.setSourceModel(&model);
        proxy.sort(kColDeviceIMEI, Qt::DescendingOrder);
        selection = std::make_unique<QItemSelectionModel>(&proxy);
    }

    void Select(int viewRow)
    {
        selection->setCurrentIndex(proxy.index(viewRow, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // A refresh as the window makes it.
    int Refresh(const std::vector<codec::TMyObject>& objects)
    {
        // The selection is remembered before the list and restored after EndObjectList; the result
        // is the view row selected afterwards, or -1.
        const TGridSelection remembered = RememberSelection(*selection);
        List(objects);
        return RestoreSelection(*selection, remembered);
    }

    QString SelectedObject() const { return model.ObjectIDOfRow(SelectedGridRow(*selection)); }

    QSortFilterProxyModel proxy;
    std::unique_ptr<QItemSelectionModel> selection;
};

TEST_F(SortedGridTest, SortAndSelectedObjectSurviveARefreshThatAddsAndRemovesRows)
{
    List({Object("1", 1, "B"), Object("2", 1, "D"), Object("3", 1, "A"), Object("4", 1, "C")});
    EXPECT_EQ(Column(proxy, kColDeviceIMEI), QStringList({"D", "C", "B", "A"}));
    Select(2); // "B", object 1
    ASSERT_EQ(SelectedObject(), "1");

    // Two objects sorted above it leave and one comes, so its view row changes.
    const int row = Refresh({Object("3", 1, "A"), Object("1", 1, "B"), Object("5", 1, "E")});
    EXPECT_EQ(Column(proxy, kColDeviceIMEI), QStringList({"E", "B", "A"}));
    EXPECT_EQ(SelectedObject(), "1");
    EXPECT_EQ(row, 1);
    EXPECT_EQ(selection->selectedRows().size(), 1);

    // The IMEI of the selected object changes, so sorting moves it.
    EXPECT_EQ(Refresh({Object("3", 1, "A"), Object("1", 1, "Z"), Object("5", 1, "E")}), 0);
    EXPECT_EQ(SelectedObject(), "1");
    EXPECT_EQ(Column(proxy, kColDeviceIMEI), QStringList({"Z", "E", "A"}));
}

TEST_F(SortedGridTest, AGoneObjectFallsBackToTheSameRowIndex)
{
    List({Object("1", 1, "A"), Object("2", 1, "B"), Object("3", 1, "C")});
    Select(1); // "B"
    // The selected object 2 is gone, so the same view row index is selected, whatever object now
    // shows there.
    EXPECT_EQ(Refresh({Object("1", 1, "A"), Object("3", 1, "C")}), 1);
    EXPECT_EQ(SelectedObject(), "1") << "row 1 of the view now shows A";

    Select(1);
    EXPECT_EQ(Refresh({Object("3", 1, "C")}), 0) << "past the end: the last row";
    EXPECT_EQ(SelectedObject(), "3");

    // With no rows the selection is cleared and both results are -1.
    EXPECT_EQ(Refresh({}), -1) << "no rows left";
    EXPECT_EQ(SelectedGridRow(*selection), -1);
}

TEST_F(SortedGridTest, NothingSelectedStaysSo)
{
    List({Object("1", 1, "A"), Object("2", 1, "B")});
    // Row -1 marks that nothing was selected, and a refresh then selects nothing.
    EXPECT_EQ(RememberSelection(*selection).Row, -1);
    EXPECT_EQ(Refresh({Object("1", 1, "A"), Object("2", 1, "B"), Object("3", 1, "C")}), -1);
    EXPECT_TRUE(selection->selectedRows().isEmpty());
}

TEST_F(SortedGridTest, UnsortedViewShowsTheListOrder)
{
    // sort(-1) turns sorting off, so view rows follow the list order.
    proxy.sort(-1);
    List({Object("1", 1), Object("2", 1), Object("3", 1)});
    Select(2); // object 3
    Refresh({Object("3", 1), Object("1", 1), Object("4", 1)});
    EXPECT_EQ(Column(proxy, kColObjectID), QStringList({"0003", "0001", "0004"}));
    EXPECT_EQ(SelectedObject(), "3");
    // Object 3 comes first in the new list, so its view row moves from 2 to 0 and the current
    // index follows it.
    EXPECT_EQ(selection->currentIndex().row(), 0);
}

} // namespace
} // namespace tarvo::receiver
