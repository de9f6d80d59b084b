// The bus monitor's lines and the naming of a telegram's sender.

#include <cstdlib>
#include <ctime>

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QAbstractItemView>
#include <QScrollBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/BusMonitorModel.h"
#include "app/BusMonitorView.h"
#include "app/uMainForm.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// A name with spaces, an ampersand and quotes, long enough to make a line wider than the monitor's
// view.
const char *const kLongName = "Verlichting voordeur & poort \"oost\" naast de garage en de fietsenberging";

// Puts the process in a time zone for its lifetime, whatever the machine's own.
class ScopedZone
{
public:
    // Whether TZ was set is remembered along with its value, so a TZ that was unset is unset again
    // rather than left empty.
    explicit ScopedZone(const char *tz)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        // tzset makes the C library take the new TZ now rather than keep the zone it read before.
        tzset();
    }
    ~ScopedZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        // Run again after restoring, so later tests see the machine's zone.
        tzset();
    }

private:
    bool m_wasSet;
    QByteArray m_old;
};

// Rows that come in batches at the end, as the monitor's do; counts every row a view asks about.
class CountingRows : public QAbstractListModel
{
public:
    // mutable because index and data are const; the test zeroes it before one batch and reads it
    // afterwards.
    mutable long asked = 0;

    void add(int count)
    {
        // Rows are only appended at the end, at positions m_rows..m_rows+count-1: with 5 rows,
        // add(3) inserts rows 5 to 7.
        beginInsertRows(QModelIndex(), m_rows, m_rows + count - 1);
        m_rows += count;
        endInsertRows();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        // Counted here as well as in data, so every row the view touches adds to asked, whether it
        // is shown or not.
        ++asked;
        return QAbstractListModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++asked;
        // Every row reads alike except for its number, so all rows have the same height.
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Set 1 %1 - Voordeur (9:5:7)").arg(index.row()))
                                       : QVariant();
    }

private:
    int m_rows = 0;
};

} // namespace

class BusMonitorTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Each member gives id, group, address, name, version and type. DUP2 and DUP1 share group
        // 2, address 7, and DUP2 is stored first.
        writeProject({
            {"QUV1", 1, 5, "Voordeur", "QUV_45", 6},
            {"REL1", 0, 200, "Relais", "REL_30", 1},
            {"DUP2", 2, 7, "Eerste", "REL_30", 1},
            {"DUP1", 2, 7, "Tweede", "REL_30", 1},
            {"LONG", 3, 1, kLongName, "REL_30", 1},
        });
        // Only the project folder is set; lanHost stays empty, so no connection is made.
        writeSettings({.projDir = projectDir()});
        start();
    }

    // Passes the monitor's new lines to its view and lets the view measure them.
    void publishLines()
    {
        // Publish hands the batch to the view's model, processing events lets the view take it in,
        // and asking for a row's size hint makes it measure.
        MainForm->MonitorModel()->Publish();
        QCoreApplication::processEvents();
        MainForm->memMonitor->sizeHintForRow(0);
    }

    // The monitor scrolls sideways far enough to show the whole line in its font.
    bool scrollsToTheEndOf(const QString &line)
    {
        QAbstractItemView *view = MainForm->memMonitor;
        // Waits up to 5 s for the scroll range plus the visible width to reach the line's full
        // advance in the view's current font.
        return waitFor([&] {
            return view->horizontalScrollBar()->maximum() + view->viewport()->width()
                   >= QFontMetrics(view->font()).horizontalAdvance(line);
        }, 5000);
    }

    QString lineOf(quint8 lsb, quint8 msb)
    {
        // Each telegram adds one line, and the newest line is the model's last.
        MainForm->TranslateData(lsb, msb);
        const BusMonitorModel &model = *MainForm->MonitorModel();
        return model.Line(model.Count() - 1);
    }
};

TEST_F(BusMonitorTest, LinesForATableOfTelegrams)
{
    // A fixed clock makes every line end in (9:5:7): hours, minutes and seconds without leading
    // zeros.
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 5, 7)));
    struct Case
    {
        quint8 lsb, msb;
        const char *line;
        const char *id;
    };
    // Each case gives the low byte, the high byte, the expected line and the sender id left in
    // IDMon. In these cases the high byte's low nibble is the group shown: 0x31 gives "Set 1" and
    // 0x22 gives "Toggle 2".
    const Case cases[] = {
        {5, 0x31, "Set 1 5 - Voordeur (9:5:7)", "QUV1"},
        // Unknown sender right after a known one: a blank, never the earlier name.
        {6, 0x31, "Set 1 6 -   (9:5:7)", " "},
        // Functions whose low byte is data carry no name, even when an address would match.
        {200, 0x90, "Readout 0 200 -   (9:5:7)", " "},
        {5, 0x41, "Misc 1 5 -   (9:5:7)", " "},
        {5, 0x61, "Timer/Direct 1 5 -   (9:5:7)", " "},
        {5, 0x71, "Value 1 5 -   (9:5:7)", " "},
        {5, 0xA1, "Teller 1 5 -   (9:5:7)", " "},
        {5, 0xC1, "Settings 1 5 -   (9:5:7)", " "},
        {5, 0xE1, "Data 1 5 -   (9:5:7)", " "},
        {200, 0x00, "Null 0 200 - Relais (9:5:7)", "REL1"},
        {5, 0xF1, "Program 1 5 - Voordeur (9:5:7)", "QUV1"},
        // Two members on one address: the first in storage order names it.
        {7, 0x22, "Toggle 2 7 - Eerste (9:5:7)", "DUP2"},
    };
    // SCOPED_TRACE puts the expected line into any failure inside the loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lineOf(c.lsb, c.msb), QString::fromLatin1(c.line));
        // Checked after every case, so a blank sender must leave a single space in IDMon rather
        // than the previous id.
        EXPECT_EQ(MainForm->IDMon, QString::fromLatin1(c.id));
    }

    // Both sides of midnight, 23:59:0 and 0:0:0, still without padding.
    clock.set(QDateTime(QDate(2026, 5, 4), QTime(23, 59, 0)));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (23:59:0)");
    clock.set(QDateTime(QDate(2026, 5, 4), QTime(0, 0, 0)));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (0:0:0)");
}

TEST_F(BusMonitorTest, LineTimesAreLocalTimeAcrossAChangeOfDaylightSavingTime)
{
    // Brussels' rules written out, so no zone file is needed.
    const ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The clock is set in UTC. At 01:00 UTC on 29 March the zone jumps from 2:00 CET to 3:00 CEST,
    // so 0:59:59 UTC shows 1:59:59 and 1:00:00 UTC shows 3:0:0.
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 3, 29), QTime(0, 59, 58), Qt::UTC));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (1:59:58)");
    clock.set(QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59), Qt::UTC));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (1:59:59)");
    clock.set(QDateTime(QDate(2026, 3, 29), QTime(1, 0, 0), Qt::UTC));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (3:0:0)");
    // The same instant asked for twice gives the same line.
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (3:0:0)");

    // In autumn the hour from two to three comes twice.
    clock.set(QDateTime(QDate(2026, 10, 25), QTime(0, 59, 59), Qt::UTC));
    // At 01:00 UTC on 25 October the clocks go back from 3:00 CEST to 2:00 CET. So 0:59:59 UTC is
    // 2:59:59, 1:00:00 UTC is 2:0:0 again, and 2:00:00 UTC is 3:0:0.
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (2:59:59)");
    clock.set(QDateTime(QDate(2026, 10, 25), QTime(1, 0, 0), Qt::UTC));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (2:0:0)");
    clock.set(QDateTime(QDate(2026, 10, 25), QTime(2, 0, 0), Qt::UTC));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (3:0:0)");
}

TEST_F(BusMonitorTest, SenderNamesFollowChangesOfTheMemberRowsAndAClosedProject)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0)));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (10:0:0)");

    TClientDataSet &members = DataModuleDVS->cdsMembers;
    // The filter is lifted so that Locate searches all members.
    members.SetFiltered(false);
    ASSERT_TRUE(members.Locate("MemberID", "QUV1"));
    members.Edit();
    members.FieldByName("Name").SetAsString("Achterdeur");
    members.Post();
    // The edited name shows on the very next line, without a restart.
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Achterdeur (10:0:0)");

    members.Append();
    members.FieldByName("MemberID").SetAsString("NEW1");
    members.FieldByName("Group").SetAsInteger(3);
    members.FieldByName("Address").SetAsInteger(9);
    members.FieldByName("Name").SetAsString("Nieuw");
    members.Post();
    // The appended member is named at once; 0x33 means Set with group 3, matching its group 3,
    // address 9.
    EXPECT_EQ(lineOf(9, 0x33), "Set 3 9 - Nieuw (10:0:0)");

    // No project open: blank names, and the handler goes on.
    TOpenDataSets::QUVClose();
    TOpenDataSets::MembersClose();
    // With both tables closed, the name is a blank and the line is still made.
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 -   (10:0:0)");
}

TEST_F(BusMonitorTest, ClearingAndTheViewSeeTheLines)
{
    for (int i = 0; i < 3; ++i)
        MainForm->TranslateData(5, 0x31);
    BusMonitorModel &model = *MainForm->MonitorModel();
    // Count follows the lines taken in, while the view's rows change only with Publish.
    EXPECT_EQ(model.Count(), 3);
    model.Publish();
    EXPECT_EQ(MainForm->memMonitor->model()->rowCount(), 3);
    // A row is 17 pixels high; the cost test below counts visible rows by the same figure.
    EXPECT_EQ(MainForm->memMonitor->sizeHintForRow(2), 17);

    MainForm->btnEraseBusMonClick();
    EXPECT_EQ(model.Count(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    MainForm->TranslateData(5, 0x31);
    // Erasing also empties lines that have been taken in but not yet published.
    MainForm->EraseBusMonitorEvent();
    EXPECT_EQ(model.Count(), 0);
    // Rows reach the view by themselves after a short while.
    MainForm->TranslateData(5, 0x31);
    // No Publish is called here, so the row must arrive on its own; waitFor polls until it does.
    EXPECT_TRUE(waitFor([&] { return model.rowCount() == 1; }));
}

TEST_F(BusMonitorTest, ALongLineScrollsToItsEndAndIsAToolTipWhileTheViewCutsIt)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(23, 59, 58)));
    BusMonitorModel &model = *MainForm->MonitorModel();
    QAbstractItemView *view = MainForm->memMonitor;
    MainForm->show();
    MainForm->TranslateData(5, 0x31);
    model.Publish();
    QCoreApplication::processEvents();
    // A later batch brings the long name, neither first nor last.
    MainForm->TranslateData(1, 0x33);
    MainForm->TranslateData(5, 0x31);
    model.Publish();
    const QString longLine = model.Line(1);
    ASSERT_TRUE(longLine.endsWith(QLatin1String(" naast de garage en de fietsenberging (23:59:58)")));

    QScrollBar *bar = view->horizontalScrollBar();
    // The scroll range may grow only after events run, so it is awaited before it is compared with
    // the line's advance.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }));
    EXPECT_GE(bar->maximum() + view->viewport()->width(), QFontMetrics(view->font()).horizontalAdvance(longLine));
    bar->setValue(bar->maximum());
    const QRect row = view->visualRect(model.index(1));
    // Scrolled fully right, the long row's ink must end before the viewport's last column, so the
    // end of the line can be reached.
    const QRect ink = textInk(view->viewport()->grab().toImage(), row);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LT(ink.right(), view->viewport()->width() - 1) << "the line runs on past the scroll range";

    bar->setValue(0);
    // Any earlier tip is hidden, and the wait makes sure it is gone, so an old text is not read as
    // this row's tip.
    const auto toolTipAt = [&](int rowNr) {
        QToolTip::hideText();
        waitFor([] { return !QToolTip::isVisible(); });
        const QPoint at = view->visualRect(model.index(rowNr)).center();
        QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // A line that fits shows no tip; the line the view cuts shows itself whole.
    EXPECT_EQ(toolTipAt(0), "");
    EXPECT_EQ(toolTipAt(1), longLine);

    // Emptied, the monitor is as narrow as its new lines.
    MainForm->btnEraseBusMonClick();
    MainForm->TranslateData(5, 0x31);
    model.Publish();
    // After erasing, the range shrinks back to 0 for a short line instead of keeping the old
    // width.
    EXPECT_TRUE(waitFor([&] { return bar->maximum() == 0; }));
}

TEST_F(BusMonitorTest, TheWidestLineGetsItsWholeWidthAfterSendersAreNumberedAnew)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(23, 59, 58)));
    BusMonitorModel &model = *MainForm->MonitorModel();
    MainForm->show();
    // A named sender and a blank one, then emptied: the long name takes the blank's number, in a
    // line after a wider one than the blank's was.
    MainForm->TranslateData(5, 0x31);
    MainForm->TranslateData(6, 0x31);
    publishLines();
    MainForm->btnEraseBusMonClick();
    MainForm->TranslateData(5, 0x31);
    MainForm->TranslateData(1, 0x33);
    publishLines();
    const QString longLine = model.Line(1);
    ASSERT_TRUE(longLine.contains(QString::fromUtf8(kLongName)));
    EXPECT_TRUE(scrollsToTheEndOf(longLine));
}

TEST_F(BusMonitorTest, TheWidestLineGetsItsWholeWidthAfterAFontChange)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(23, 59, 58)));
    BusMonitorModel &model = *MainForm->MonitorModel();
    QAbstractItemView *view = MainForm->memMonitor;
    MainForm->show();
    // Measured in a tiny font first: at ten times the size, what was measured before puts the long
    // line below the new width of the narrow one ahead of it.
    QFont font = view->font();
    // Widths measured at 3 px are about a tenth of those at 30 px, so widths kept from the first
    // measure would leave the long line too narrow.
    font.setPixelSize(3);
    view->setFont(font);
    MainForm->TranslateData(5, 0x31);
    MainForm->TranslateData(1, 0x33);
    publishLines();
    font.setPixelSize(30);
    view->setFont(font);
    EXPECT_TRUE(scrollsToTheEndOf(model.Line(1)));
}

TEST_F(BusMonitorTest, NewLinesKeepTheViewAtItsEndUnlessTheUserScrolledUp)
{
    BusMonitorModel &model = *MainForm->MonitorModel();
    QScrollBar *bar = MainForm->memMonitor->verticalScrollBar();
    MainForm->show();
    const auto addLines = [&](int count) {
        for (int i = 0; i < count; ++i)
            MainForm->TranslateData(quint8(i), 0x31);
        model.Publish();
        QCoreApplication::processEvents();
    };

    addLines(100);
    // 100 lines must overflow the viewport, or following the end would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    const int firstEnd = bar->maximum();
    addLines(20);
    EXPECT_GT(bar->maximum(), firstEnd);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The user scrolls up a little: new lines leave the view where it is.
    bar->setValue(bar->maximum() - 5);
    // Five steps above the end counts as scrolled up.
    const int kept = bar->value();
    addLines(20);
    EXPECT_EQ(bar->value(), kept);
    // The range still grows under the kept position.
    EXPECT_GT(bar->maximum(), kept + 5);

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    addLines(20);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(BusMonitorTest, NewLinesCostTheViewOnlyTheRowsItShowsHoweverLongTheMonitorIs)
{
    QAbstractItemView *view = MainForm->memMonitor;
    MainForm->show();
    CountingRows rows;
    view->setModel(&rows);
    const auto addBatch = [&](int count) {
        rows.add(count);
        view->scrollToBottom();
        QCoreApplication::processEvents();
    };
    // 200 000 rows come before the measured batch, so a view that walked them all would be far
    // over the limit.
    for (int i = 0; i < 200; ++i)
        rows.add(1000);
    addBatch(10);

    rows.asked = 0;
    addBatch(10);
    const long asked = rows.asked;
    // Rows of 17 px that fit, plus one partly shown: a 170 px viewport gives 11.
    const int shown = view->viewport()->height() / 17 + 1;
    // Up to 20 asks are allowed per row shown or added, a bound set by the viewport rather than by
    // the more than 200 000 rows.
    EXPECT_LT(asked, 20L * (shown + 10)) << "the view went over the rows it does not show";
    const QRect last = view->visualRect(rows.index(rows.rowCount() - 1, 0));
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), view->viewport()->height() - 1) << "the last line is not whole";
    // The monitor's own model is put back before TearDown.
    view->setModel(MainForm->MonitorModel());
}

TEST_F(BusMonitorTest, ALineIsChosenByClickOrKeysAndCopiedWhole)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 5, 7)));
    BusMonitorModel &model = *MainForm->MonitorModel();
    QAbstractItemView *view = MainForm->memMonitor;
    MainForm->show();
    for (int i = 0; i < 100; ++i)
        MainForm->TranslateData(quint8(i), 0x31);
    model.Publish();
    QCoreApplication::processEvents();
    view->setFocus();
    const auto selectedRows = [&] {
        QList<int> result;
        for (const QModelIndex &index : view->selectionModel()->selectedIndexes())
            result.append(index.row());
        return result;
    };
    const auto key = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(view, &press);
    };

    // The row at the viewport's top left. The clicked row is two below it, so it is on screen.
    const int top = view->indexAt(QPoint(1, 1)).row();
    ASSERT_GE(top, 0);
    const QPoint at = view->visualRect(model.index(top + 2)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // Press and release both go to the viewport, where the view takes its mouse events.
    QApplication::sendEvent(view->viewport(), &press);
    QApplication::sendEvent(view->viewport(), &release);
    EXPECT_EQ(selectedRows(), QList<int>{top + 2});

    key(Qt::Key_Down);
    EXPECT_EQ(selectedRows(), QList<int>{top + 3});
    key(Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C copies the whole text of the selected line.
    EXPECT_EQ(QApplication::clipboard()->text(), model.Line(top + 3));
    EXPECT_TRUE(model.Line(top + 3).startsWith(QStringLiteral("Set 1 %1 - ").arg(top + 3)));

    key(Qt::Key_Home);
    EXPECT_EQ(selectedRows(), QList<int>{0});
    // Home selects row 0 and scrolls it to the very top.
    EXPECT_EQ(view->visualRect(model.index(0)).top(), 0);
    key(Qt::Key_End);
    EXPECT_EQ(selectedRows(), QList<int>{99});
    // End selects the last of the 100 rows and shows it whole.
    EXPECT_LE(view->visualRect(model.index(99)).bottom(), view->viewport()->height() - 1);
    key(Qt::Key_PageUp);
    ASSERT_EQ(selectedRows().size(), 1);
    EXPECT_LT(selectedRows().front(), 99);
    // PageUp moves the selection up to a single earlier row that lies inside the viewport.
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(model.index(selectedRows().front()))));
}
