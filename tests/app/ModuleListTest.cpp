// The keypad module list: its filter, single-module mode, the exact locate and when a read-out starts.

#include <memory>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolTip>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/ListItemDelegate.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"
#include "data/DataMod.h"
#include "platform/TIniFile.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// Each test writes a project from a member table, starts a ProbeForm on it and checks one of
// these: the module list, what selecting does to the member table, the read-outs started,
// single-module mode, the error reported for a bad member file, how rows are painted, or tool
// tips. SetUp writes kMembers before every test, and a test that needs other members overwrites
// the project before calling startProbe. ProbeForm records a read-out instead of performing one,
// so tests compare its readOuts list. Tests that need a connection first start a local BusGateway
// through connectedSettings and wait for dmBusConnection to report connected.
const std::vector<Member> kMembers = {
    // Stored order differs from group and address order; K10 comes first in the list.
    {"K1", 1, 20, "Kort", "QUV_45", 6},
    {"K10", 1, 10, "Lang", "QUV_42", 6},
    {"low", 2, 1, "Klein geschreven", "quv_41", 6},
    {"yez", 2, 2, "Ander merk", "YEZ_45", 40},
    {"yezq", 2, 3, "Ander merk, type 6", "YEZ_45", 6},
    {"t6", 2, 4, "Type 6 zonder QUV", "ABC_45", 6},
    {"rel", 3, 1, "Relais", "REL_30", 1},
};

// Counts the read-outs the window starts and the member row each starts on.
class ProbeForm : public TMainForm
{
public:
    // The base read-out never runs; only the MemberID of the cdsMembers row that is current at
    // that moment is appended, so a test can see which member each read-out began on.
    void ReadOutModule() override { readOuts.append(DataModuleDVS->cdsMembers.FieldByName("MemberID").AsString()); }
    QStringList readOuts;
};

// One item painted by a list's own delegate into the size the item asks for, in the middle of a
// white strip three rows high; the item's picture is red, so only its text counts as ink.
struct PaintedItem
{
    QSize hint;
    QRect row;
    QRect ink;
};

// The name goes in as display text, the detail under DetailRole and a red 50x50 pixmap as
// decoration. The row starts one hint height down, so with a 60-pixel hint the image is 180 high
// and the row spans y 60 to 119, leaving blank space above and below to show ink that escapes the
// row.
PaintedItem paintItem(QListWidget *list, const QString &name, const QString &detail)
{
    // The model is local, so the index is used only before this function returns.
    QStandardItemModel model;
    auto *item = new QStandardItem(name);
    item->setData(detail, ListItemDelegate::DetailRole);
    QPixmap picture(50, 50);
    picture.fill(Qt::red);
    item->setData(picture, Qt::DecorationRole);
    model.appendRow(item);
    const QModelIndex index = model.index(0, 0);

    // initFrom gives the option the list's font and palette; the state is only enabled, so the
    // item paints as unselected.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.widget = list;
    option.state = QStyle::State_Enabled;
    PaintedItem painted;
    painted.hint = list->itemDelegate()->sizeHint(option, index);
    painted.row = QRect(QPoint(0, painted.hint.height()), painted.hint);
    option.rect = painted.row;
    QImage image(painted.hint.width() + 100, 3 * painted.hint.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    list->itemDelegate()->paint(&painter, option, index);
    painter.end();
    painted.ink = textInk(image);
    return painted;
}

// Returns a copy with the point size changed; the font passed in is untouched.
QFont sized(const QFont &font, qreal pointSize)
{
    QFont f = font;
    f.setPointSizeF(pointSize);
    return f;
}

// The tool tip a list shows for the item under point (viewport coordinates); empty for none.
QString toolTipAt(QAbstractItemView *view, const QPoint &point)
{
    // Hiding and waiting first keeps a tip left over from an earlier call from being read as this
    // call's tip.
    QToolTip::hideText();
    waitFor([] { return !QToolTip::isVisible(); });
    QHelpEvent event(QEvent::ToolTip, point, view->viewport()->mapToGlobal(point));
    QApplication::sendEvent(view->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

class ModuleListTest : public AppFixture
{
protected:
    // Because SetUp rewrites the project, a test that calls TearDown and then SetUp partway
    // through starts again on kMembers.
    void SetUp() override
    {
        AppFixture::SetUp();
        writeProject(kMembers);
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        if (m_gateway)
            m_gateway->Stop();
    }

    // projDir is always overwritten with the fixture's project directory. The cast holds because
    // the factory always creates a ProbeForm.
    ProbeForm &startProbe(Settings s)
    {
        s.projDir = projectDir();
        writeSettings(s);
        startWith([] { return new ProbeForm; });
        return static_cast<ProbeForm &>(*MainForm);
    }

    Settings connectedSettings()
    {
        m_gateway = std::make_unique<BusGateway>(BusGatewayOptions{});
        QString error;
        // A failed start is only a non-fatal expectation, so the test goes on with whatever port
        // the gateway reports.
        EXPECT_TRUE(m_gateway->Start(error)) << error.toStdString();
        return {.lanHost = QStringLiteral("127.0.0.1"), .lanPort = m_gateway->Port()};
    }

    // Returns -1 when the id is not among the listed modules.
    int rowOf(const QString &id) const { return int(moduleIds().indexOf(id)); }
    QString currentMember() const { return DataModuleDVS->cdsMembers.FieldByName("MemberID").AsString(); }

    std::unique_ptr<BusGateway> m_gateway;
};

TEST_F(ModuleListTest, ListsKeypadsByVersionWithTheirDetailsAndPictures)
{
    ProbeForm &form = startProbe({});
    // K10 (group 1, address 10) comes before K1 (group 1, address 20) even though K1 is stored
    // first; t6 and rel are not listed.
    EXPECT_EQ(moduleIds(), (QStringList{"K10", "K1", "low", "yez", "yezq"}));
    EXPECT_TRUE(form.lbSelect->isVisibleTo(&form));
    EXPECT_EQ(form.lbSelect->currentRow(), 0);
    EXPECT_EQ(currentMember(), "K10");

    const QListWidgetItem *k10 = form.lbSelect->item(0);
    EXPECT_EQ(k10->text(), "Lang");
    // The detail text is group.address followed by the version in brackets.
    EXPECT_EQ(k10->data(ListItemDelegate::DetailRole).toString(), "1.10 (QUV_42)");
    const QImage keypad = form.imgQuv->pixmap().toImage();
    const QImage other = form.imgYEZ->pixmap().toImage();
    // If the two pictures were equal, the picture checks below would prove nothing.
    ASSERT_NE(keypad, other);
    EXPECT_EQ(k10->data(Qt::DecorationRole).value<QPixmap>().toImage(), keypad);
    EXPECT_EQ(form.lbSelect->item(rowOf("yez"))->data(Qt::DecorationRole).value<QPixmap>().toImage(), other);
    // The picture follows the member type, whatever the version says.
    EXPECT_EQ(form.lbSelect->item(rowOf("yezq"))->data(Qt::DecorationRole).value<QPixmap>().toImage(), keypad);
    // Starting without a connection starts no read-out.
    EXPECT_TRUE(form.readOuts.isEmpty());
}

TEST_F(ModuleListTest, AProjectWithoutKeypadsGivesAnEmptyVisibleList)
{
    writeProject({{"rel", 3, 1, "Relais", "REL_30", 1}});
    ProbeForm &form = startProbe({});
    EXPECT_EQ(form.lbSelect->count(), 0);
    EXPECT_TRUE(form.lbSelect->isVisibleTo(&form));
    // Showing the form with an empty list must not start a read-out either.
    form.FormShow();
    EXPECT_TRUE(form.readOuts.isEmpty());
}

TEST_F(ModuleListTest, PickingAModuleLocatesItsExactIdAndReadsOutOnlyWhileConnected)
{
    ProbeForm &form = startProbe(connectedSettings());
    // Before the connection is up, selecting still moves cdsMembers but starts no read-out.
    form.lbSelect->setCurrentRow(rowOf("K1"));
    EXPECT_EQ(currentMember(), "K1");
    EXPECT_TRUE(form.readOuts.isEmpty());

    ASSERT_TRUE(waitFor([] { return dmBusConnection->Connected(); }));
    form.lbSelect->setCurrentRow(rowOf("low"));
    form.lbSelect->setCurrentRow(rowOf("K1"));
    // Once connected, each selection change starts one read-out on the member it just located.
    EXPECT_EQ(form.readOuts, (QStringList{"low", "K1"}));

    // Refresh reads out the current member again, which makes three read-outs.
    form.btnRefreshClick();
    EXPECT_EQ(form.readOuts.last(), "K1");

    // An item whose member has gone starts nothing on some other member.
    form.lbSelect->item(rowOf("yez"))->setData(TMainForm::MemberIDRole, QStringLiteral("K"));
    form.lbSelect->setCurrentRow(rowOf("yez"));
    // The count stays at three: "K" matches no member exactly, even though K1 and K10 begin with
    // it, so nothing is located and the current member stays K1.
    EXPECT_EQ(form.readOuts.size(), 3);
    EXPECT_EQ(currentMember(), "K1");
}

TEST_F(ModuleListTest, SingleModuleModeIsStoredAndSurvivesARestart)
{
    ProbeForm *form = &startProbe({});
    // Nothing selected: nothing changes.
    form->lbSelect->setCurrentRow(-1);
    form->mOnly1ModuleClick();
    EXPECT_FALSE(form->Only1Module);

    form->lbSelect->setCurrentRow(rowOf("K1"));
    form->mOnly1ModuleClick();
    EXPECT_TRUE(form->lbSelect->isHidden());
    // The member table is filtered down to the one chosen record.
    EXPECT_EQ(DataModuleDVS->cdsMembers.RecordCount(), 1);
    EXPECT_EQ(currentMember(), "K1");
    {
        TIniFile ini(dataFolder() + "DVAccessCTRL.ini");
        EXPECT_TRUE(ini.ReadBool("O1M", "Only1Module", false));
        EXPECT_EQ(ini.ReadString("O1M", "O1MMemberID", ""), "K1");
    }

    // This restarts the app on a fresh project; single-module mode now comes from the settings
    // passed to startProbe.
    TearDown();
    SetUp();
    form = &startProbe({.only1Module = true, .o1mMemberId = "K1"});
    EXPECT_TRUE(form->lbSelect->isHidden());
    EXPECT_EQ(DataModuleDVS->cdsMembers.RecordCount(), 1);
    EXPECT_EQ(currentMember(), "K1");

    form->mAllModulesClick();
    EXPECT_TRUE(form->lbSelect->isVisibleTo(form));
    // All five keypads are listed again.
    EXPECT_EQ(form->lbSelect->count(), 5);
    TIniFile ini(dataFolder() + "DVAccessCTRL.ini");
    EXPECT_FALSE(ini.ReadBool("O1M", "Only1Module", true));
    // The "?" default tells an empty stored ID apart from a missing key.
    EXPECT_EQ(ini.ReadString("O1M", "O1MMemberID", "?"), "");
}

TEST_F(ModuleListTest, SingleModuleModeWithAnUnknownOrWildcardIdShowsNoModule)
{
    // "K*" checks that the stored ID is matched literally, not as a pattern; both IDs leave zero
    // records. The TearDown and SetUp at the end of each pass give the next ID a fresh start.
    for (const char *id : {"nope", "K*"}) {
        SCOPED_TRACE(id);
        ProbeForm &form = startProbe({.only1Module = true, .o1mMemberId = QString::fromLatin1(id)});
        EXPECT_TRUE(form.lbSelect->isHidden());
        EXPECT_EQ(DataModuleDVS->cdsMembers.RecordCount(), 0);
        form.FormShow();
        EXPECT_TRUE(form.readOuts.isEmpty());
        form.mAllModulesClick();
        EXPECT_EQ(form.lbSelect->count(), 5);
        TearDown();
        SetUp();
    }
}

TEST_F(ModuleListTest, ShownWhileConnectedWithOneModuleReadsItOut)
{
    Settings s = connectedSettings();
    s.only1Module = true;
    s.o1mMemberId = "low";
    ProbeForm &form = startProbe(s);
    // Waiting for the connection before showing the form makes the show itself start the read-out.
    ASSERT_TRUE(waitFor([] { return dmBusConnection->Connected(); }));
    form.show();
    EXPECT_EQ(form.readOuts, QStringList{"low"});
}

TEST_F(ModuleListTest, AMemberTableThatDidNotOpenIsReported)
{
    // Members.xml exists, but its content is not a valid table, so the failure is a refused file
    // rather than a missing one.
    dvtest::writeFile(projectDir() + "Members.xml", "not a data packet");
    startProbe({});
    // The file was there but refused: the first message says why.
    ASSERT_EQ(messages.size(), 2) << messages.join('|').toStdString();
    EXPECT_TRUE(messages[0].startsWith("Bestand niet gevonden\nOngeldig tabelbestand: ")) << messages[0].toStdString();
    // The second message and the log line both carry error code 004, and the window stays enabled
    // afterwards.
    EXPECT_EQ(messages[1], "ModuleData not found\r RUdez-Error 004");
    EXPECT_TRUE(!logLines().filter(QRegularExpression("^RUdez-Error 004 @ ")).isEmpty()) << logLines().join('\n').toStdString();
    EXPECT_TRUE(MainForm->isEnabled());
}

TEST_F(ModuleListTest, BothListsDrawEveryLineWholeInItsFontAndRow)
{
    ProbeForm &form = startProbe({});
    struct Case
    {
        const char *list;
        QListWidget *widget;
        int rowHeight;
        QFont nameFont;
        QFont detailFont;
    };
    // Rows are 60 and 35 pixels high. The module list draws names at 14 pt and the code list in
    // the list's own font; both draw details at 10 pt.
    const Case cases[] = {
        {"module list", form.lbSelect, 60, sized(form.lbSelect->font(), 14), sized(form.lbSelect->font(), 10)},
        {"code list", form.lbCodes, 35, form.lbCodes->font(), sized(form.lbCodes->font(), 10)},
    };
    for (const Case &c : cases) {
        // The third text, with an ampersand, quotes and an accented capital, catches a line that
        // loses characters or is cut off at the top.
        for (const QString &text : {QStringLiteral("Familie Janssens"), QStringLiteral("Code3"),
                                    QStringLiteral("Voordeur & poort \"oost\" naast de garage, Égypte")}) {
            SCOPED_TRACE(std::string(c.list) + ": " + text.toStdString());
            // Each line alone, so its ink is its own: as high and as wide as the same text drawn
            // freely in the line's font, and inside the row.
            const struct { QString name, detail; QFont font; } lines[] = {
                {text, QString(), c.nameFont},
                {QString(), text, c.detailFont},
            };
            for (const auto &line : lines) {
                const PaintedItem painted = paintItem(c.widget, line.name, line.detail);
                const QRect free = freeTextInk(line.font, text);
                ASSERT_FALSE(free.isEmpty());
                EXPECT_EQ(painted.hint.height(), c.rowHeight);
                // A line cut off by the row or drawn in another font would leave ink of a
                // different size from the same text drawn freely.
                EXPECT_EQ(painted.ink.size(), free.size()) << (line.name.isEmpty() ? "detail" : "name");
                EXPECT_TRUE(painted.row.contains(painted.ink));
            }
        }
    }
}

TEST_F(ModuleListTest, ALongNameScrollsToItsEndAndIsAToolTipWhileTheListCutsIt)
{
    const QString longName = QStringLiteral("Voordeur & poort \"oost\" naast de garage en de fietsenberging");
    writeProject({
        {"short", 1, 1, "Kort", "QUV_45", 6},
        {"long", 1, 2, longName, "QUV_45", 6},
        {"last", 1, 3, "Ook kort", "QUV_41", 6},
    });
    ProbeForm &form = startProbe({});
    form.show();
    QListWidget *list = form.lbSelect;
    QScrollBar *bar = list->horizontalScrollBar();
    // The scroll range is only set once the shown list has been laid out, so the test waits for
    // it.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }));

    // The scroll range takes in the widest item, wherever it stands in the list.
    const QModelIndex longItem = list->model()->index(rowOf("long"), 0);
    // The long item sits in the middle row, so this shows the range covers it and not just the
    // first or last item.
    EXPECT_GE(bar->maximum() + list->viewport()->width(), list->sizeHintForIndex(longItem).width());
    bar->setValue(bar->maximum());
    const QRect row = list->visualRect(longItem);
    const QImage shown = list->viewport()->grab().toImage();
    const QRect ink = textInk(shown, row);
    ASSERT_FALSE(ink.isEmpty());
    // At full scroll, the ink must end before the viewport's last column, so the whole name can be
    // brought into view.
    EXPECT_LT(ink.right(), list->viewport()->width() - 1) << "the name runs on past the scroll range";

    bar->setValue(0);
    // The short name fits and gets no tip; the long name is cut by the list, so its tip gives the
    // full name.
    EXPECT_EQ(toolTipAt(list, list->visualRect(list->model()->index(rowOf("short"), 0)).center()), "");
    EXPECT_EQ(toolTipAt(list, list->visualRect(longItem).center()), longName);
}
