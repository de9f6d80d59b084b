// The keypad read-out, the code list and the programming, erasing and printing of codes, end to
// end against the simulated gateway on loopback with a project written by its own table files.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <map>

#include <unistd.h>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/BusMonitorModel.h"
#include "app/FailureNotice.h"
#include "app/ListItemDelegate.h"
#include "app/uConfig.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// A 45-slot keypad and a 30-slot one, with their lines from ActionNr 3 and a few names set.
const std::vector<Member> kMembers = {
    {"K45", 1, 5, "Voordeur", "QUV_45", 6},
    {"K30", 1, 6, "Achterdeur", "QUV_41", 6},
};
const std::map<QString, int> kLastLine = {{"K45", 112}, {"K30", 111}};
const std::map<QString, std::map<int, QString>> kNames = {
    {"K45", {{26, "Poetsvrouw"}, {28, "Oud"}}},
    {"K30", {{27, "Tuinman"}}},
};

GatewayModule keypad(int group, int address, const std::map<int, std::pair<int, int>> &codes)
{
    GatewayModule m{group, address, {}};
    for (const auto &[byte, ab] : codes) {
        m.memory[std::size_t(byte)] = quint8(ab.first);
        m.memory[std::size_t(byte) + 1] = quint8(ab.second);
    }
    return m;
}

// Slot 1 5678 without a name, slot 2 11012 keeping its name, slot 3 free (a = 0) losing its
// name, slot 4 free (b = 0xDD), slot 5 131300 (a = 0xDD), slot 45 0000.
GatewayModule keypad45()
{
    return keypad(1, 5, {{46, {0x65, 0x87}}, {50, {0xA1, 0x21}}, {54, {0x00, 0x12}}, {58, {0x12, 0xDD}},
                         {62, {0xDD, 0x00}}, {222, {0xBB, 0xBB}}});
}

// Slot 2 8967 keeping its name, slot 30 0000.
GatewayModule keypad30()
{
    return keypad(1, 6, {{52, {0x98, 0x76}}, {220, {0xBB, 0xBB}}});
}

// Telegrams from to to - 1 of a module's read-out answer: each memory byte, then a filler.
std::vector<quint8> answerTelegrams(const GatewayModule &module, int from, int to)
{
    std::vector<quint8> bytes;
    for (int n = from; n < to; ++n)
        bytes.insert(bytes.end(), {n % 2 == 0 ? module.memory[std::size_t(n / 2)] : quint8(0),
                                   quint8(0x90 + module.group)});
    return bytes;
}

using Telegrams = std::vector<std::pair<int, int>>;

Telegrams telegramsOf(const std::vector<GatewayTelegram> &received)
{
    Telegrams t;
    for (const GatewayTelegram &g : received)
        t.emplace_back(g.lsb, g.msb);
    return t;
}

const QString kLinkNotOk = QStringLiteral("De verbinding is niet in orde. De gegevens kunnen niet verstuurd worden");
const QString kSilent = QStringLiteral("De geselecteerde module antwoordt niet. Kijk instellingen na.");
const QString kDisturbed = QStringLiteral("De uitlezing werd gestoord door ander verkeer op de bus, probeer het opnieuw.");
const QString kUnfinished = QStringLiteral("De module heeft haar antwoord niet afgewerkt, probeer het opnieuw.");

// Lines of each keypad as its own answer decodes them, and as they are before any read-out.
const std::map<QString, std::map<int, QString>> kDecoded = {
    {"K45", {{23, "DATAW/5678"}, {24, "DATAW/Code1"}, {26, "DATAW/Poetsvrouw"}, {28, "/"}, {112, "DATAW/Code45"}}},
    {"K30", {{23, "/"}, {26, "DATAW/8967"}, {27, "DATAW/Tuinman"}, {110, "DATAW/0000"}, {111, "DATAW/Code30"}}},
};
const std::map<QString, std::map<int, QString>> kUntouched = {
    {"K45", {{23, "/"}, {24, "/"}, {26, "DATAW/Poetsvrouw"}, {28, "DATAW/Oud"}, {111, "/"}, {112, "/"}}},
    {"K30", {{23, "/"}, {26, "/"}, {27, "DATAW/Tuinman"}, {110, "/"}, {111, "/"}}},
};

// The code edit's show-password button.
void toggleShowCode()
{
    for (QAction *action : MainForm->edCode->actions())
        if (action->isCheckable())
            action->toggle();
}

} // namespace

namespace {

// What the user does while a read-out runs.
enum class Then {
    Wait,          // nothing: the user waits for the outcome
    LaadCodes,     // "Laad codes" as soon as the first message shows
    Logo,          // once the answer paused: the logo, and the user turns to something else
    OtherKeypad,   // once the answer paused: the logo, then the other keypad
};

// A stream on the bus, what the user does, and what the program must make of it.
struct StreamCase
{
    const char *name;
    BusGatewayOptions options;
    const char *first;
    Then then;
    QStringList told;     // every message, in order
    const char *decoded;  // the keypad whose own answer is decoded, if any
    bool retry;           // "Laad codes" after the last message decodes the keypad last picked
};

// The same gateway's port taken with nothing listening, for a gateway that comes up later.
BusGatewayOptions refusingOn(BusGatewayOptions options)
{
    options.connects = GatewayConnects::Refuse;
    return options;
}

BusGatewayOptions shaped(const std::function<void(BusGatewayOptions &)> &shape)
{
    BusGatewayOptions o;
    shape(o);
    return o;
}

void paced(BusGatewayOptions &o)
{
    o.chunking = GatewayChunking::OneTelegram;
    o.rate = 200;
}

} // namespace

class ReadOutTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        writeProject(kMembers);
        writeKeypadLines();
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        if (m_gateway)
            m_gateway->Stop();
    }

    void writeKeypadLines() const
    {
        auto *locations = new TdmTheLocations;
        dmTheLocations = locations;
        DataModuleDVS = new TDataModuleDVS;
        DataModuleDVS->ProjDir = projectDir();
        TOpenDataSets::MembersOpen();
        TOpenDataSets::QUVOpen();
        TClientDataSet &q = DataModuleDVS->cdsQUV;
        for (const auto &[id, last] : kLastLine) {
            ASSERT_TRUE(DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), id));
            const std::map<int, QString> names = kNames.at(id);
            for (int nr = 3; nr <= last; ++nr) {
                q.Append();
                q.FieldByName("ActionNr").SetAsInteger(nr);
                if (names.count(nr)) {
                    q.FieldByName("ActionID").SetAsString(QStringLiteral("DATAW"));
                    q.FieldByName("DataName").SetAsString(names.at(nr));
                }
                q.Post();
            }
        }
        TOpenDataSets::QUVClose();
        TOpenDataSets::MembersClose();
        delete DataModuleDVS;
        DataModuleDVS = nullptr;
        delete locations;
        dmTheLocations = nullptr;
    }

    // o1mMemberId: the one module shown in single-module mode; empty for the module list.
    void startWithGateway(BusGatewayOptions options = {}, const QString &o1mMemberId = QString())
    {
        if (options.modules.empty())
            options.modules = {keypad45(), keypad30()};
        m_gateway = std::make_unique<BusGateway>(options);
        QString error;
        ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
        writeSettings({.lanHost = QStringLiteral("127.0.0.1"), .lanPort = m_gateway->Port(), .lanCon = false,
                       .projDir = projectDir(), .only1Module = !o1mMemberId.isEmpty(), .o1mMemberId = o1mMemberId});
        start();
        useTestClock();
        // Both ends: what the gateway sends before it has taken the connection reaches no one.
        ASSERT_TRUE(waitFor([&] { return dmBusConnection->Connected() && m_gateway->OpenConnections() == 1; }))
            << "connected " << dmBusConnection->Connected() << ", open at the gateway " << m_gateway->OpenConnections()
            << " of " << m_gateway->AcceptedConnections() << " taken";
    }

    // Picks the module in the module list, as the user does; that starts its read-out.
    void pick(const char *id)
    {
        const int row = int(moduleIds().indexOf(QLatin1String(id)));
        ASSERT_GE(row, 0);
        if (MainForm->lbSelect->currentRow() == row)
            MainForm->btnRefreshClick();
        else
            MainForm->lbSelect->setCurrentRow(row);
    }

    // Reads the module out and waits for the stream's last telegram too, a filler after the last
    // byte: a read-out started before it arrived would count it as its first.
    void readOut(const char *id)
    {
        pick(id);
        ASSERT_TRUE(waitFor([] {
            return !MainForm->ReadItOut() && MainForm->lbCodes->count() > 0 && MainForm->MonitorModel()->Count() == 490;
        }));
    }

    // Each line's "ActionID/DataName" of the member id, as line() reads them.
    static void expectLines(const char *id, const std::map<int, QString> &lines)
    {
        SCOPED_TRACE(id);
        ASSERT_TRUE(DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), QLatin1String(id)));
        for (const auto &[nr, text] : lines)
            EXPECT_EQ(line(nr).toStdString(), text.toStdString()) << nr;
    }

    // "ActionID/DataName" of the current member's line nr, read beside the window's own cursor.
    static QString line(int nr)
    {
        TClientDataSet lines;
        lines.CloneCursor(DataModuleDVS->cdsQUV, false, false);
        lines.SetFiltered(false);
        if (!lines.Locate(QStringLiteral("ActionNr"), nr))
            return QStringLiteral("missing");
        return lines.FieldByName("ActionID").AsString() + QLatin1Char('/') + lines.FieldByName("DataName").AsString();
    }

    // "missing" when the list has no such row: a read-out that failed fails the test, not the
    // whole binary.
    static QString item(int row, int role = Qt::DisplayRole)
    {
        const QListWidgetItem *it = MainForm->lbCodes->item(row);
        return it ? it->data(role).toString() : QStringLiteral("missing");
    }

    // The user picks a slot in the code list with the keyboard.
    static void pickCode(int row)
    {
        QListWidget *list = MainForm->lbCodes;
        {
            const QSignalBlocker blocker(list);
            list->setCurrentRow(row == 0 ? 1 : row - 1);
        }
        QKeyEvent key(QEvent::KeyPress, row == 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &key);
        ASSERT_EQ(list->currentRow(), row);
    }

    static void type(QLineEdit *edit, const QString &text)
    {
        for (const QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(edit, &key);
        }
    }

    static void clearByTyping(QLineEdit *edit)
    {
        while (!edit->text().isEmpty()) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(edit, &key);
        }
    }

    void stopAll()
    {
        AppModules::FreeAll();
        m_gateway->Stop();
        m_gateway.reset();
    }

    // Telegrams the gateway received after the first skip of them.
    Telegrams sentSince(std::size_t skip) const
    {
        const Telegrams all = telegramsOf(m_gateway->Received());
        return Telegrams(all.begin() + std::ptrdiff_t(std::min(skip, all.size())), all.end());
    }

    bool waitForSent(std::size_t count) const
    {
        return waitFor([&] { return m_gateway->Received().size() >= count; });
    }

    // The read-out's clock runs ahead of the steady clock by what passTime added.
    void useTestClock()
    {
        m_clockAhead = 0;
        MainForm->ReadOut().SetClock([this] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count()
                   + m_clockAhead;
        });
    }

    // Time passes for the read-out at once: each deadline on the way is handled in turn, as
    // TimerRO would; what the bus brings still comes in real time.
    void passTime(qint64 ms)
    {
        KeypadReadOut &readOut = MainForm->ReadOut();
        const qint64 until = readOut.Now() + ms;
        for (int step = 0; step < 100; ++step) {
            const std::optional<qint64> due = readOut.NextDeadline();
            if (!due || *due > until)
                break;
            m_clockAhead += std::max<qint64>(0, *due - readOut.Now());
            MainForm->TimerROTimer();
        }
        m_clockAhead += std::max<qint64>(0, until - readOut.Now());
    }

    void expectOnlyWholeAnswersReachTheTable(const std::vector<StreamCase> &cases);

    std::unique_ptr<BusGateway> m_gateway;
    qint64 m_clockAhead = 0;
};

TEST_F(ReadOutTest, AFortyFiveSlotReadOutDecodesCodesNamesAndFreeSlots)
{
    startWithGateway();
    readOut("K45");

    EXPECT_EQ(MainForm->VerNr, 45);
    EXPECT_EQ(MainForm->DownloadByte(), 245);
    EXPECT_EQ(MainForm->ReadCount(), 490);
    EXPECT_EQ(line(23), "DATAW/5678");
    EXPECT_EQ(line(24), "DATAW/Code1");
    EXPECT_EQ(line(25), "DATAW/11012");
    EXPECT_EQ(line(26), "DATAW/Poetsvrouw");
    EXPECT_EQ(line(27), "/");
    EXPECT_EQ(line(28), "/");
    EXPECT_EQ(line(29), "/");
    EXPECT_EQ(line(111), "DATAW/0000");
    EXPECT_EQ(line(112), "DATAW/Code45");

    ASSERT_EQ(MainForm->lbCodes->count(), 45);
    EXPECT_EQ(item(0), "Code1");
    EXPECT_EQ(item(1), "Poetsvrouw");
    EXPECT_EQ(item(1, ListItemDelegate::DetailRole), "Code 2");
    EXPECT_EQ(item(1, TMainForm::PrintableRole), "Code 2 - Poetsvrouw");
    EXPECT_EQ(item(2, TMainForm::PrintableRole), "Code 3 - ");
    EXPECT_EQ(item(44), "Code45");

    EXPECT_TRUE(MainForm->loMain->isEnabled());
    EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    EXPECT_TRUE(MainForm->btnPrint->isEnabled());
    EXPECT_FALSE(MainForm->loCodeSettings->isEnabled());
    EXPECT_EQ(MainForm->lbCodes->currentRow(), 0);
    EXPECT_TRUE(messages.isEmpty());
    // A selection the program makes loads nothing; only the user's pick does.
    MainForm->lbCodes->setCurrentRow(3);
    EXPECT_FALSE(MainForm->loCodeSettings->isEnabled());
    EXPECT_TRUE(MainForm->edCodeName->text().isEmpty());
    // The request the read-out began with.
    EXPECT_EQ(telegramsOf(m_gateway->Received()), (Telegrams{{0x11, 0xE0}, {5, 0xD1}}));
}

TEST_F(ReadOutTest, AThirtySlotReadOutUsesTheWiderStrideAndLeavesTheThirdLine)
{
    startWithGateway();
    readOut("K30");

    EXPECT_EQ(MainForm->VerNr, 41);
    ASSERT_EQ(MainForm->lbCodes->count(), 30);
    EXPECT_EQ(line(23), "/");
    EXPECT_EQ(line(26), "DATAW/8967");
    EXPECT_EQ(line(27), "DATAW/Tuinman");
    EXPECT_EQ(line(28), "/");
    EXPECT_EQ(line(110), "DATAW/0000");
    EXPECT_EQ(line(111), "DATAW/Code30");
    EXPECT_EQ(item(1), "Tuinman");
    EXPECT_EQ(item(29), "Code30");

    // The other keypad's lines were not touched.
    ASSERT_TRUE(DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), QStringLiteral("K45")));
    EXPECT_EQ(line(23), "/");
    EXPECT_EQ(line(28), "DATAW/Oud");
}

TEST_F(ReadOutTest, TheWatchdogCountsEveryReadOutTelegramOfTheModulesGroup)
{
    struct Case { const char *name; int own; int foreign; quint8 foreignMsb; int counted; bool silent; };
    const Case cases[] = {
        {"nine of its own", 9, 0, 0x91, 9, true},
        {"ten of its own", 10, 0, 0x91, 10, false},
        {"nine of another module of its group", 0, 9, 0x91, 9, true},
        {"ten of another module of its group", 0, 10, 0x91, 10, false},
        {"ten of another group", 0, 10, 0x93, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BusGatewayOptions options;
        options.stopAfter = c.own;
        startWithGateway(options);
        messages.clear();
        pick("K45");
        std::vector<quint8> foreign;
        for (int i = 0; i < c.foreign; ++i)
            foreign.insert(foreign.end(), {quint8(i), c.foreignMsb});
        foreign.insert(foreign.end(), {0x21, 0x31}); // a telegram of another function marks the end
        m_gateway->Send(foreign);
        BusMonitorModel &monitor = *MainForm->MonitorModel();
        ASSERT_TRUE(waitFor([&] { return monitor.Count() == c.own + c.foreign + 1; }));
        EXPECT_EQ(MainForm->ReadCount(), c.counted);
        // The watchdog's three ticks; an answer of ten that stopped has ended at its quiet before.
        passTime(3000);

        EXPECT_EQ(messages, QStringList{c.silent ? kSilent : kUnfinished});
        EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
        EXPECT_TRUE(MainForm->loMain->isEnabled());
        // A silent module's late answer may still come; a stopped answer is over.
        EXPECT_EQ(MainForm->btnRefresh->isEnabled(), !c.silent);
        EXPECT_EQ(MainForm->ReadItOut(), c.silent);
        stopAll();
    }
}

// With the module list hidden nothing else can ask a silent module again, so "Laad codes" comes
// back after the message; with the list shown it stays off (above).
TEST_F(ReadOutTest, InSingleModuleModeLaadCodesAsksASilentModuleAgain)
{
    BusGatewayOptions options;
    options.modules = {keypad30()}; // K45 is not on the bus
    startWithGateway(options, QStringLiteral("K45"));
    ASSERT_TRUE(MainForm->lbSelect->isHidden());
    MainForm->btnRefreshClick();
    ASSERT_TRUE(MainForm->ReadItOut());
    ASSERT_TRUE(waitFor([&] { return m_gateway->Received().size() >= 2; }));
    passTime(3000);
    ASSERT_EQ(messages, QStringList{kSilent});
    EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());

    const std::size_t before = m_gateway->Received().size();
    MainForm->btnRefreshClick();
    EXPECT_FALSE(MainForm->panTryToConnect->isHidden());
    EXPECT_FALSE(MainForm->btnRefresh->isEnabled());
    EXPECT_TRUE(MainForm->ReadItOut());
    ASSERT_TRUE(waitFor([&] { return m_gateway->Received().size() >= before + 2; }));
    const std::vector<GatewayTelegram> received = m_gateway->Received();
    EXPECT_EQ(telegramsOf({received.begin() + std::ptrdiff_t(before), received.end()}),
              (Telegrams{{0x11, 0xE0}, {5, 0xD1}}));
}

TEST_F(ReadOutTest, ALateAnswerIsStillDecodedAfterTheModuleWasDeclaredSilent)
{
    BusGatewayOptions options;
    options.stopAfter = 9;
    startWithGateway(options);
    pick("K45");
    ASSERT_TRUE(waitFor([] { return MainForm->ReadCount() == 9; }));
    passTime(3000);
    ASSERT_EQ(messages.size(), 1);

    // The rest of the stream: the filler of byte 4, then bytes 5 to 244 with their fillers.
    m_gateway->Send(answerTelegrams(keypad45(), 9, 490));
    ASSERT_TRUE(waitFor([] { return MainForm->lbCodes->count() == 45; }));
    EXPECT_EQ(line(23), "DATAW/5678");
    EXPECT_EQ(line(112), "DATAW/Code45");
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
}

TEST_F(ReadOutTest, ADumpArrivingAfterTheUserWentToAnotherModuleIsDiscarded)
{
    // The answer starts a little later, so that the click's own round of events cannot take it
    // whole before the user has moved on.
    BusGatewayOptions options;
    options.startDelayMs = 300;
    startWithGateway(options);
    pick("K45");
    // The user leaves the overlay and the current member moves on (another module, or the module
    // list rebuilt) before the module has answered; the telegrams wait in the connection.
    MainForm->imgPanTryToConnectClick();
    ASSERT_TRUE(DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), QStringLiteral("K30")));
    ASSERT_TRUE(waitFor([] { return MainForm->btnRefresh->isEnabled(); }));

    EXPECT_EQ(MainForm->DownloadByte(), 245);
    EXPECT_EQ(MainForm->lbCodes->count(), 0);
    EXPECT_EQ(line(23), "/");
    EXPECT_EQ(line(27), "DATAW/Tuinman");
    EXPECT_EQ(line(26), "/");
    ASSERT_TRUE(DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), QStringLiteral("K45")));
    EXPECT_EQ(line(23), "/");
    EXPECT_EQ(line(28), "DATAW/Oud");
    EXPECT_TRUE(MainForm->loMain->isEnabled());
    EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    EXPECT_FALSE(MainForm->TimerRO->isActive());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ReadOutTest, AnErrorWhileDecodingIsShownAndTheWindowAndBusGoOn)
{
    BusGatewayOptions options;
    options.startDelayMs = 100;
    startWithGateway(options);
    pick("K45");
    // The keypad file goes bad before the dump is complete: reopening it fails, and the box says why.
    const QString file = projectDir() + QLatin1String("QUV.xml");
    dvtest::writeFile(file, "<DATAPACKET/>");
    ASSERT_TRUE(waitFor([] { return MainForm->btnRefresh->isEnabled(); }));

    const QString refused = "De codes konden niet geladen worden: het bestand " + file + " kon niet geopend worden.\n";
    EXPECT_EQ(messages, QStringList{refused + "Ongeldig tabelbestand: METADATA ontbreekt"});
    EXPECT_TRUE(MainForm->loMain->isEnabled());
    EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    EXPECT_EQ(MainForm->lbCodes->count(), 0);

    // The stream's last telegram, then one more: the reader goes on.
    BusMonitorModel &monitor = *MainForm->MonitorModel();
    ASSERT_TRUE(waitFor([&] { return monitor.Count() == 490; }));
    m_gateway->Send({5, 0x31});
    EXPECT_TRUE(waitFor([&] { return monitor.Count() == 491; }));

    // What stands there is no file at all: the system's reason, under the same sentence.
    const dvtest::FifoReleaser releaser;
    QFile::remove(file);
    ASSERT_TRUE(dvtest::makeSpecialFile(dvtest::SpecialFile::Fifo, file));
    messages.clear();
    MainForm->btnRefreshClick();
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{refused + "Fout bij het openen van het bestand \"" + file
                                    + "\": het is een FIFO, geen gewoon bestand"});
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    EXPECT_EQ(releaser.released(), 0);
}

TEST_F(ReadOutTest, TypingTheFourthDigitProgramsTheSlotAndAReadOutReturnsIt)
{
    struct Case { const char *id; int slot; int actionNr; const char *name; };
    const Case cases[] = {{"K45", 2, 25, "Poetsvrouw"}, {"K30", 2, 26, "Tuinman"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        startWithGateway();
        readOut(c.id);
        const int address = c.actionNr == 25 ? 5 : 6;
        pickCode(c.slot - 1);
        EXPECT_TRUE(MainForm->loCodeSettings->isEnabled());
        EXPECT_EQ(MainForm->edCodeName->text(), c.name);
        EXPECT_EQ(MainForm->CodeActionNr, c.actionNr);

        const std::size_t before = m_gateway->Received().size();
        type(MainForm->edCode, QStringLiteral("9"));
        clearByTyping(MainForm->edCode);
        ASSERT_EQ(messages, QStringList{"De code is niet volledig"});
        messages.clear();
        type(MainForm->edCode, QStringLiteral("123"));
        EXPECT_TRUE(MainForm->panProgrammed->isHidden());
        type(MainForm->edCode, QStringLiteral("0"));
        ASSERT_TRUE(waitForSent(before + 3)) << messages.join(QLatin1Char('|')).toStdString() << " "
                                             << MainForm->edCode->text().toStdString();
        EXPECT_EQ(sentSince(before), (Telegrams{{address, 0xF1}, {0x21, 0xB3}, {c.actionNr, 0}}));
        EXPECT_TRUE(messages.isEmpty());

        EXPECT_EQ(line(c.actionNr), "DATAW/1230");
        EXPECT_EQ(line(c.actionNr + 1), QLatin1String("DATAW/") + QLatin1String(c.name));
        EXPECT_FALSE(MainForm->panProgrammed->isHidden());
        EXPECT_EQ(MainForm->lblpanProgrammed->text(), "Code 2 aangepast");
        EXPECT_EQ(MainForm->lblProgCode->text(), QLatin1String(c.name) + QLatin1String(": 1230"));
        EXPECT_TRUE(MainForm->timerProgrammed->isActive());
        EXPECT_EQ(MainForm->lbCodes->currentRow(), 1);

        // The module has it now: a new read-out gives it back under the same name.
        MainForm->edCodeName->setText(QStringLiteral("ander"));
        readOut(c.id);
        EXPECT_EQ(line(c.actionNr), "DATAW/1230");
        EXPECT_EQ(item(1), QLatin1String(c.name));
        EXPECT_EQ(MainForm->lbCodes->currentRow(), 1);
        stopAll();
    }
}

TEST_F(ReadOutTest, CodeChecksRefuseWithTheirMessagesAndChangeNothing)
{
    startWithGateway();
    readOut("K45");
    pickCode(1);

    struct Case { const char *code; const char *message; };
    const Case refused[] = {
        {"5678", "Code is ongeldig / bestaat reeds"},  // slot 1 holds it
        {"12a4", "Code is ongeldig"},
        {"123", "De code is niet volledig"},
        {"", "De code is niet volledig"},
    };
    const std::size_t before = m_gateway->Received().size();
    for (const Case &c : refused) {
        SCOPED_TRACE(c.code);
        messages.clear();
        MainForm->edCode->setText(QLatin1String(c.code));
        MainForm->btnSaveCode->click();
        EXPECT_EQ(messages, QStringList{QLatin1String(c.message)});
    }
    EXPECT_EQ(line(25), "DATAW/11012");
    EXPECT_TRUE(MainForm->panProgrammed->isHidden());

    // The code of slot 1 into slot 1 itself, and a code another keypad holds, are accepted.
    messages.clear();
    pickCode(0);
    MainForm->edCode->setText(QStringLiteral("5678"));
    MainForm->btnSaveCode->click();
    pickCode(3);
    MainForm->edCode->setText(QStringLiteral("8967"));  // slot 2 of the other keypad
    MainForm->btnSaveCode->click();
    ASSERT_TRUE(waitForSent(before + 6));
    EXPECT_EQ(sentSince(before), (Telegrams{{5, 0xF1}, {0x65, 0x87}, {23, 0}, {5, 0xF1}, {0x98, 0x76}, {29, 0}}));
    EXPECT_EQ(line(29), "DATAW/8967");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ReadOutTest, EraseAsksFirstAndEmptiesBothLines)
{
    startWithGateway();
    readOut("K45");
    pickCode(1);
    const std::size_t before = m_gateway->Received().size();

    bool answer = false;
    QStringList questions;
    AppSeams::AskQuestion = [&](QWidget *, const QString &text) {
        questions << text;
        return answer;
    };
    MainForm->btnEraseCode->click();
    EXPECT_EQ(questions, QStringList{"Deze code wordt verwijderd\rBen je zeker?"});
    EXPECT_EQ(line(25), "DATAW/11012");
    EXPECT_EQ(MainForm->edCode->text(), "");  // 11012 does not fit the field

    answer = true;
    MainForm->btnEraseCode->click();
    ASSERT_TRUE(waitForSent(before + 3));
    EXPECT_EQ(sentSince(before), (Telegrams{{5, 0xF1}, {0, 0}, {25, 0}}));
    EXPECT_EQ(line(25), "DATAW/");
    EXPECT_EQ(line(26), "DATAW/");
    EXPECT_EQ(item(1), "");
    EXPECT_EQ(MainForm->edCode->text(), "");
    EXPECT_EQ(MainForm->edCodeName->text(), "");
    EXPECT_EQ(MainForm->lblpanProgrammed->text(), "Code 2 gewist");
    EXPECT_FALSE(MainForm->panProgrammed->isHidden());
    EXPECT_TRUE(messages.isEmpty());
}

// An erase that fails ends the step with nothing shown as erased and no telegram to the module.
// Only a failed write is the link's fault and told as such; an error of the table is only logged.
TEST_F(ReadOutTest, AnErasingErrorEndsTheStepAndOnlyAFailedWriteIsToldAsTheLinks)
{
    struct Case
    {
        const char *what;
        std::function<void()> spoil;
        QStringList told;
        int logged;  // "EraseCode: " lines
    };
    const Case cases[] = {
        {"the slot's name line is missing",
         [] {
             TClientDataSet &q = DataModuleDVS->cdsQUV;
             q.SetFiltered(false);
             ASSERT_TRUE(q.Locate(QStringLiteral("ActionNr"), 26));
             q.Delete();
         },
         {}, 1},
        {"the keypad table is closed", [] { DataModuleDVS->cdsQUV.Close(); }, {}, 1},
        {"the write fails: the link drops as the telegrams go out",
         [] {
             auto member = dmBusConnection->CurrentMember;
             dmBusConnection->CurrentMember = [member] {
                 dmBusConnection->ResetConnection();
                 return member();
             };
         },
         {kLinkNotOk}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startWithGateway();
        readOut("K45");
        pickCode(1);
        AppSeams::AskQuestion = [](QWidget *, const QString &) { return true; };
        c.spoil();
        const std::size_t before = m_gateway->Received().size();
        const qsizetype logged = logLines().size();
        messages.clear();

        MainForm->btnEraseCode->click();
        EXPECT_EQ(messages, c.told);
        const QStringList newLines = logLines().mid(logged);
        EXPECT_EQ(newLines.filter(QRegularExpression("^EraseCode: ")).size(), c.logged) << newLines.join('\n').toStdString();
        EXPECT_TRUE(MainForm->panProgrammed->isHidden());
        waitFor([] { return false; }, 100);
        EXPECT_EQ(m_gateway->Received().size(), before);
        stopAll();
        TearDown();
        SetUp();
    }
}

TEST_F(ReadOutTest, WhileTheLinkIsDownProgrammingAndErasingChangeNothing)
{
    startWithGateway();
    readOut("K45");
    pickCode(1);
    AppSeams::AskQuestion = [](QWidget *, const QString &) { return true; };
    MainForm->mDisconnectClick();
    ASSERT_FALSE(dmBusConnection->Connected());
    const std::size_t before = m_gateway->Received().size();

    MainForm->edCode->setText(QStringLiteral("4444"));
    MainForm->btnSaveCode->click();
    MainForm->btnEraseCode->click();
    EXPECT_EQ(messages, (QStringList{kLinkNotOk, kLinkNotOk}));
    EXPECT_EQ(line(25), "DATAW/11012");
    EXPECT_EQ(line(26), "DATAW/Poetsvrouw");
    EXPECT_EQ(item(1), "Poetsvrouw");
    EXPECT_TRUE(MainForm->panProgrammed->isHidden());
    EXPECT_EQ(MainForm->edCode->text(), "4444");
    EXPECT_EQ(m_gateway->Received().size(), before);
}

TEST_F(ReadOutTest, ACodeListOfAnotherModuleProgramsNothing)
{
    startWithGateway();
    readOut("K45");
    pickCode(1);
    // Another module became current without a read-out of its own (picked while the bus was down).
    ASSERT_TRUE(DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), QStringLiteral("K30")));
    const std::size_t before = m_gateway->Received().size();
    MainForm->edCode->setText(QStringLiteral("4444"));
    MainForm->btnSaveCode->click();

    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QLatin1String("De codes horen bij een andere module")));
    EXPECT_EQ(MainForm->lbCodes->count(), 0);
    EXPECT_FALSE(MainForm->loCodeSettings->isEnabled());
    EXPECT_EQ(line(26), "/");
    EXPECT_EQ(m_gateway->Received().size(), before);
}

TEST_F(ReadOutTest, ThePrintListIsWrittenAndHandedToThePrintCommandAsOneFileArgument)
{
    startWithGateway();
    QStringList launched;
    AppSeams::RunCommand = [&](const QString &program, const QStringList &arguments, int waitMs, QObject *receiver,
                               const AppSeams::CommandDone &done) {
        launched << program << QString::number(arguments.size()) << arguments;
        // A command that does not end is told, but not after long.
        EXPECT_GT(waitMs, 0);
        EXPECT_LE(waitMs, 10000);
        tellLater(receiver, done, {.started = true, .finished = true, .succeeded = true, .exitCode = 0});
    };
    dvtest::ScopedClock clock(QDateTime(QDate(2017, 5, 29), QTime(14, 3, 7)));

    MainForm->btnPrintClick();
    EXPECT_EQ(messages, QStringList{"No data to print\r RUdez-Error 005"});
    EXPECT_TRUE(logLines().last().startsWith(QLatin1String("RUdez-Error 005")));
    EXPECT_TRUE(launched.isEmpty());

    readOut("K30");
    messages.clear();
    MainForm->btnPrint->click();
    QCoreApplication::processEvents();
    const QString path = projectDir() + QLatin1String("PrintList17_05_29_14_03_07.txt");
    EXPECT_EQ(launched, (QStringList{"lp", "2", "--", path}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const QByteArray text = dvtest::readFile(path);
    ASSERT_TRUE(text.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = text.mid(3).split('\n');
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0], "Code 1 - ");
    EXPECT_EQ(lines[1], "Code 2 - Tuinman");
    EXPECT_EQ(lines[29], "Code 30 - Code30");
    EXPECT_EQ(lines[30], "");
}

// The list is written whatever becomes of the print command; when the command does not take it,
// the user is told where the list is and why it was not printed, and the day log keeps both.
TEST_F(ReadOutTest, APrintCommandThatFailsIsToldWithTheSavedListAndTheReason)
{
    using Outcome = AppSeams::CommandOutcome;
    const struct
    {
        const char *what;
        Outcome outcome;
        QString told;  // after "De lijst is bewaard als\r<path>\rmaar "
    } cases[] = {
        {"no print command to start", Outcome{},
         "kon niet afgedrukt worden: het afdrukprogramma lp kon niet gestart worden."},
        {"no printer set up",
         Outcome{.started = true, .finished = true, .exitCode = 1,
                 .standardError = "lp: Error - No default destination"},
         "kon niet afgedrukt worden: lp: Error - No default destination"},
        {"a failure status without a word", Outcome{.started = true, .finished = true, .exitCode = 2},
         "kon niet afgedrukt worden: het afdrukprogramma lp stopte met foutcode 2."},
        {"no end within the wait", Outcome{.started = true},
         "het afdrukken is niet bevestigd: het afdrukprogramma lp gaf na 5 seconden nog geen antwoord."},
    };
    startWithGateway();
    readOut("K30");
    QDateTime at(QDate(2017, 5, 29), QTime(14, 3, 7));
    dvtest::ScopedClock clock(at);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        at = at.addSecs(1);
        clock.set(at);
        const QString path = projectDir() + QLatin1String("PrintList") + at.toString(QStringLiteral("yy_MM_dd_HH_mm_ss"))
            + QLatin1String(".txt");
        AppSeams::RunCommand = [&](const QString &, const QStringList &, int, QObject *receiver,
                                   const AppSeams::CommandDone &done) { tellLater(receiver, done, c.outcome); };
        messages.clear();

        MainForm->btnPrint->click();
        ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));

        EXPECT_EQ(dvtest::readFile(path).mid(3).split('\n').size(), 31);
        EXPECT_EQ(messages, QStringList{"De lijst is bewaard als\r" + path + "\rmaar " + c.told});
        ASSERT_FALSE(logLines().isEmpty());
        EXPECT_EQ(logLines().last().section(QStringLiteral(" @ "), 0, 0), "Afdrukken: " + path + ' ' + c.told);
    }
}

// lp may take its time (a print queue that hangs): the window and the bus go on meanwhile, and
// what became of the list is still told once lp has ended.
TEST_F(ReadOutTest, TelegramsKeepReachingTheMonitorWhileThePrintCommandHangs)
{
    startWithGateway();
    readOut("K30");
    // The real command seam, with every other seam still the fixture's.
    {
        const auto show = AppSeams::ShowMessage;
        const auto ask = AppSeams::AskQuestion;
        const auto open = AppSeams::OpenFileName;
        const auto launch = AppSeams::LaunchCommand;
        const auto exit = AppSeams::ExitProcess;
        AppSeams::Reset();
        AppSeams::ShowMessage = show;
        AppSeams::AskQuestion = ask;
        AppSeams::OpenFileName = open;
        AppSeams::LaunchCommand = launch;
        AppSeams::ExitProcess = exit;
    }
    // A stand-in lp, first in the search path, that hangs until the test lets it go (and gives
    // up on its own after half a minute).
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString letGo = bin.filePath("let-go");
    const QString lp = bin.filePath("lp");
    dvtest::writeFile(lp, "#!/bin/sh\n"
                          "i=0\n"
                          "while [ ! -e '" + letGo.toLocal8Bit() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "echo 'lp: Error - the queue was held' >&2\n"
                          "exit 1\n");
    ASSERT_TRUE(QFile::setPermissions(lp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    struct SearchPath
    {
        QByteArray before = qgetenv("PATH");
        ~SearchPath() { qputenv("PATH", before); }
    } searchPath;
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + searchPath.before);
    dvtest::ScopedClock clock(QDateTime(QDate(2017, 5, 29), QTime(14, 3, 7)));
    const QString path = projectDir() + QLatin1String("PrintList17_05_29_14_03_07.txt");
    BusMonitorModel &monitor = *MainForm->MonitorModel();
    const int lines = monitor.Count();
    messages.clear();

    MainForm->btnPrint->click();
    m_gateway->Send({5, 0x31});

    EXPECT_TRUE(waitFor([&] { return monitor.Count() == lines + 1; }));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    dvtest::writeFile(letGo, QByteArray());
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    const QString told = "kon niet afgedrukt worden: lp: Error - the queue was held";
    EXPECT_EQ(messages, QStringList{"De lijst is bewaard als\r" + path + "\rmaar " + told});
    EXPECT_EQ(logLines().last().section(QStringLiteral(" @ "), 0, 0), "Afdrukken: " + path + ' ' + told);
}

// A list that cannot be written is said in Dutch, with the system's reason, and nothing is printed.
TEST_F(ReadOutTest, APrintListThatCannotBeSavedIsToldAndNotPrinted)
{
    startWithGateway();
    readOut("K30");
    dvtest::ScopedClock clock(QDateTime(QDate(2017, 5, 29), QTime(14, 3, 7)));
    const QString path = projectDir() + QLatin1String("PrintList17_05_29_14_03_07.txt");
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the list belongs
    effects.clear();

    MainForm->btnPrint->click();

    ASSERT_EQ(effects.size(), 1) << effects.join('\n').toStdString();
    EXPECT_TRUE(effects[0].startsWith("message: De lijst kon niet bewaard worden.\n")) << effects[0].toStdString();
    EXPECT_TRUE(effects[0].contains(path)) << effects[0].toStdString();
    EXPECT_TRUE(logLines().last().startsWith(QLatin1String("Afdrukken: De lijst kon niet bewaard worden. ")))
        << logLines().last().toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(ReadOutTest, LoadingACodeByClickNeedsTheBusAndLeavesThePanelShut)
{
    startWithGateway();
    readOut("K45");
    MainForm->lbCodes->setCurrentRow(1);
    MainForm->lbCodesClick();
    EXPECT_EQ(MainForm->edCode->text(), "");
    EXPECT_EQ(MainForm->edCode->placeholderText().size(), 5);
    EXPECT_EQ(MainForm->edCodeName->text(), "Poetsvrouw");
    EXPECT_FALSE(MainForm->loCodeSettings->isEnabled());
    EXPECT_EQ(DataModuleDVS->cdsQUV.Filter(), "ActionNr>='25'and ActionNr<='26'");

    MainForm->mDisconnectClick();
    MainForm->lbCodes->setCurrentRow(2);
    MainForm->lbCodesClick();
    EXPECT_EQ(messages, QStringList{"Geen verbinding met de bus. Geen instellingen mogelijk\r RUdez-Error 006"});
    EXPECT_TRUE(logLines().last().startsWith(QLatin1String("RUdez-Error 006")));
    EXPECT_EQ(MainForm->edCodeName->text(), "Poetsvrouw");
}

TEST_F(ReadOutTest, ALinkLostDuringAReadOutEndsItAsASilentModule)
{
    struct Case { const char *name; bool userLeftTheOverlay; };
    const Case cases[] = {{"overlay waiting", false}, {"user left the overlay", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // More telegrams than the watchdog asks for: without the link's end nothing ends this.
        BusGatewayOptions options;
        options.dropAfter = 40;
        startWithGateway(options);
        messages.clear();
        pick("K45");
        if (c.userLeftTheOverlay)
            MainForm->imgPanTryToConnectClick();
        ASSERT_TRUE(waitFor([] { return MainForm->lblConnection->text() == "Niet verbonden"; }));
        ASSERT_TRUE(waitFor([] { return !MainForm->ReadItOut(); }));

        EXPECT_EQ(messages, c.userLeftTheOverlay ? QStringList() : QStringList{kSilent});
        EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
        EXPECT_TRUE(MainForm->loMain->isEnabled());
        EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
        EXPECT_FALSE(MainForm->TimerRO->isActive());
        EXPECT_EQ(MainForm->lbCodes->count(), 0);
        EXPECT_EQ(line(23), "/");
        stopAll();
    }
}

TEST_F(ReadOutTest, ACodeTooLongForTheEditIsShownWholeButNeverPutIntoIt)
{
    startWithGateway();
    readOut("K45");
    struct Case { int row; int actionNr; const char *code; };
    const Case cases[] = {{1, 25, "11012"}, {4, 31, "131300"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        messages.clear();
        pickCode(c.row);
        ASSERT_EQ(line(c.actionNr), QLatin1String("DATAW/") + QLatin1String(c.code));
        EXPECT_EQ(MainForm->edCode->text(), "");
        // Masked like the edit, and whole once the user shows the code.
        EXPECT_EQ(MainForm->edCode->placeholderText().size(), qsizetype(strlen(c.code)));
        EXPECT_NE(MainForm->edCode->placeholderText(), c.code);
        toggleShowCode();
        EXPECT_EQ(MainForm->edCode->placeholderText(), c.code);
        toggleShowCode();

        const std::size_t before = m_gateway->Received().size();
        MainForm->btnSaveCode->click();
        EXPECT_EQ(messages, QStringList{"De code is niet volledig"});
        EXPECT_EQ(m_gateway->Received().size(), before);
        EXPECT_EQ(line(c.actionNr), QLatin1String("DATAW/") + QLatin1String(c.code));
    }

    // What the user types is what the module gets.
    messages.clear();
    const std::size_t before = m_gateway->Received().size();
    type(MainForm->edCode, QStringLiteral("4321"));
    ASSERT_TRUE(waitForSent(before + 3)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(sentSince(before), (Telegrams{{5, 0xF1}, {0x34, 0x12}, {31, 0}}));
    EXPECT_EQ(line(31), "DATAW/4321");
    EXPECT_EQ(MainForm->edCode->placeholderText(), "");
    // A slot whose code fits shows it in the edit as before.
    pickCode(0);
    EXPECT_EQ(MainForm->edCode->text(), "5678");
    EXPECT_EQ(MainForm->edCode->placeholderText(), "");
}

TEST_F(ReadOutTest, AModulePickedWhileAnotherStillAnswersGetsOnlyItsOwnAnswerDecoded)
{
    struct Case { const char *first; const char *second; int slotCount; };
    const Case cases[] = {{"K45", "K30", 30}, {"K30", "K45", 45}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        BusGatewayOptions options;
        options.chunking = GatewayChunking::OneTelegram;
        options.rate = 200;
        startWithGateway(options);
        messages.clear();
        pick(c.first);
        ASSERT_TRUE(waitFor([] { return MainForm->ReadCount() >= 100; }));
        // The user leaves the overlay and picks the other keypad while the first still answers.
        MainForm->imgPanTryToConnectClick();
        pick(c.second);
        ASSERT_TRUE(waitFor([] { return MainForm->lbCodes->count() > 0; }));

        EXPECT_EQ(MainForm->lbCodes->count(), c.slotCount);
        EXPECT_EQ(MainForm->ReadCount(), 490);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        expectLines(c.second, kDecoded.at(QLatin1String(c.second)));
        expectLines(c.first, kUntouched.at(QLatin1String(c.first)));

        // And so it is in the keypad file written at close.
        MainForm->close();
        TOpenDataSets::MembersOpen();
        TOpenDataSets::QUVOpen();
        expectLines(c.second, kDecoded.at(QLatin1String(c.second)));
        expectLines(c.first, kUntouched.at(QLatin1String(c.first)));
        stopAll();
        TearDown();
        SetUp();
    }
}

TEST_F(ReadOutTest, AnAnswerThatStopsMidwayEndsUnfinishedAndItsLateRestIsNoAnswer)
{
    for (const int stopAfter : {100, 200}) {
        SCOPED_TRACE(stopAfter);
        BusGatewayOptions options;
        options.stopAfter = stopAfter;
        startWithGateway(options);
        messages.clear();
        pick("K45");
        ASSERT_TRUE(waitFor([] { return MainForm->panTryToConnect->isHidden(); }, 10000));

        EXPECT_EQ(messages, QStringList{kUnfinished});
        EXPECT_EQ(MainForm->ReadCount(), stopAfter);
        EXPECT_FALSE(MainForm->ReadItOut());
        EXPECT_TRUE(MainForm->loMain->isEnabled());
        EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
        EXPECT_FALSE(MainForm->TimerRO->isActive());
        EXPECT_EQ(MainForm->lbCodes->count(), 0);
        EXPECT_EQ(DataModuleDVS->cdsReadOut.RecordCount(), 0);
        expectLines("K45", {{23, "/"}, {26, "DATAW/Poetsvrouw"}, {28, "DATAW/Oud"}});

        // The rest of the answer, however late, is no answer of its own.
        m_gateway->Send(answerTelegrams(keypad45(), stopAfter, 490));
        BusMonitorModel &monitor = *MainForm->MonitorModel();
        ASSERT_TRUE(waitFor([&] { return monitor.Count() == 490; }));
        EXPECT_FALSE(MainForm->ReadItOut());
        EXPECT_EQ(MainForm->ReadCount(), stopAfter);
        EXPECT_EQ(MainForm->lbCodes->count(), 0);
        EXPECT_EQ(messages.size(), 1);
        expectLines("K45", {{23, "/"}, {26, "DATAW/Poetsvrouw"}, {28, "DATAW/Oud"}});
        stopAll();
    }
}

// Each case through the real window against the simulated gateway: the keypad table changes only
// from one whole answer of the module asked, alone on the bus; any other stream ends the read-out
// with at most one message, every read-out ends within about ten seconds, and "Laad codes" then
// works as before.
void ReadOutTest::expectOnlyWholeAnswersReachTheTable(const std::vector<StreamCase> &cases)
{
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        startWithGateway(c.options);
        messages.clear();
        QElapsedTimer sincePick;
        QList<qint64> toldAt;
        const auto showMessage = AppSeams::ShowMessage;
        AppSeams::ShowMessage = [&](QWidget *parent, const QString &text) {
            toldAt.append(sincePick.elapsed());
            showMessage(parent, text);
            if (c.then == Then::LaadCodes && messages.size() == 1) {
                // Right after the message, as the user clicks.
                QTimer::singleShot(0, MainForm, [] {
                    ASSERT_TRUE(MainForm->btnRefresh->isEnabled());
                    MainForm->btnRefreshClick();
                });
            }
        };
        const char *second = c.then == Then::OtherKeypad ? (QLatin1String(c.first) == "K45" ? "K30" : "K45") : c.first;
        if (c.options.foreignEveryMs > 0) {
            // The other traffic is on the bus before the user picks the module.
            ASSERT_TRUE(waitFor([] { return MainForm->MonitorModel()->Count() >= 2; }));
        }
        sincePick.start();
        pick(c.first);
        if (c.then == Then::OtherKeypad || c.then == Then::Logo) {
            ASSERT_TRUE(waitFor([] { return MainForm->ReadCount() >= 150; }));
            MainForm->imgPanTryToConnectClick();
            if (c.then == Then::OtherKeypad)
                pick(second);
        }
        // Only a module found silent may still send its answer late; "Laad codes" waits for it.
        const bool lateAnswerTaken = !c.told.isEmpty() && c.told.back() == kSilent;
        // Every read-out ends within about ten seconds: decoded, or with a message.
        const auto ended = [&] {
            return messages.size() >= c.told.size() && MainForm->panTryToConnect->isHidden()
                   && MainForm->loMain->isEnabled() && (lateAnswerTaken || !MainForm->ReadOut().Running())
                   && MainForm->btnRefresh->isEnabled() == !lateAnswerTaken
                   && (c.decoded == nullptr || MainForm->lbCodes->count() > 0);
        };
        ASSERT_TRUE(waitFor(ended, 15000)) << messages.join(QLatin1Char('|')).toStdString();
        if (c.then == Then::Logo) {
            // The rest of the answer, after its pause, is no answer of its own.
            ASSERT_TRUE(waitFor([] { return MainForm->MonitorModel()->Count() == 490; }, 10000));
        }
        EXPECT_EQ(messages, c.told);
        for (const qint64 at : toldAt)
            EXPECT_LT(at, 10000);
        EXPECT_LT(sincePick.elapsed(), 11000);
        EXPECT_EQ(MainForm->lbCodes->count() > 0, c.decoded != nullptr);
        const Telegrams request{{0x11, 0xE0}, {QLatin1String(second) == "K45" ? 5 : 6, 0xD1}};
        const Telegrams sent = telegramsOf(m_gateway->Received());
        EXPECT_EQ(Telegrams(sent.end() - std::min<std::ptrdiff_t>(2, std::ssize(sent)), sent.end()), request);

        if (c.retry) {
            // Laad codes is usable again, and a read-out on a bus that has gone quiet succeeds.
            messages.clear();
            AppSeams::ShowMessage = showMessage;
            MainForm->btnRefreshClick();
            ASSERT_TRUE(waitFor([] { return MainForm->lbCodes->count() > 0; }, 10000));
            EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        }
        AppSeams::ShowMessage = showMessage;

        // What reached the keypad file: the codes of one whole answer, and every name kept.
        const char *decoded = c.retry ? second : c.decoded;
        MainForm->close();
        TOpenDataSets::MembersOpen();
        TOpenDataSets::QUVOpen();
        for (const char *id : {"K45", "K30"}) {
            const QString key = QLatin1String(id);
            expectLines(id, decoded && key == QLatin1String(decoded) ? kDecoded.at(key) : kUntouched.at(key));
        }
        stopAll();
        TearDown();
        SetUp();
    }
}

TEST_F(ReadOutTest, OnlyAWholeAnswerReachesTheKeypadTableWhenTheAnswerPauses)
{
    expectOnlyWholeAnswersReachTheTable({
        {"a pause, then Laad codes during it: the retry waits for the answer's rest",
         shaped([](BusGatewayOptions &o) { o.pauseAt = 150; o.pauseMs = 3000; }), "K45", Then::LaadCodes,
         {kUnfinished}, "K45", false},
        {"the same pause in every answer, Laad codes during it: nothing is written",
         shaped([](BusGatewayOptions &o) { o.pauseAt = 150; o.pauseMs = 2500; o.pauseEvery = true; }), "K30",
         Then::LaadCodes, {kUnfinished, kUnfinished}, nullptr, false},
        {"a pause, then the logo: the answer's end is no news to a user who left",
         shaped([](BusGatewayOptions &o) { o.pauseAt = 150; o.pauseMs = 4000; }), "K45", Then::Logo, {}, nullptr, true},
        {"a pause, then the logo and the 30-slot keypad: it waits for the rest",
         shaped([](BusGatewayOptions &o) { o.pauseAt = 150; o.pauseMs = 4000; }), "K45", Then::OtherKeypad, {},
         "K30", false},
        {"a pause, then the logo and the 45-slot keypad: it waits for the rest",
         shaped([](BusGatewayOptions &o) { o.pauseAt = 150; o.pauseMs = 4000; }), "K30", Then::OtherKeypad, {},
         "K45", false},
    });
}

TEST_F(ReadOutTest, OnlyAWholeAnswerReachesTheKeypadTableWhenItIsCutOrMixedWithOtherTraffic)
{
    expectOnlyWholeAnswersReachTheTable({
        {"a clean answer", {}, "K45", Then::Wait, {}, "K45", false},
        {"a telegram lost mid-answer: the bytes after it would shift",
         shaped([](BusGatewayOptions &o) { o.skip = 101; }), "K30", Then::Wait, {kUnfinished}, nullptr, false},
        {"two modules answering at once", shaped([](BusGatewayOptions &o) { o.alsoAnswers = 1; }), "K45", Then::Wait,
         {kDisturbed}, nullptr, false},
        {"a read-out telegram of the same group every second",
         shaped([](BusGatewayOptions &o) { paced(o); o.foreignEveryMs = 1000; o.foreignMsb = 0x91; }), "K45",
         Then::Wait, {kDisturbed}, nullptr, false},
        {"the same, and the module asked is not on the bus",
         shaped([](BusGatewayOptions &o) { o.modules = {keypad30()}; o.foreignEveryMs = 1000; o.foreignMsb = 0x91; }),
         "K45", Then::Wait, {kSilent}, nullptr, false},
        {"read-out telegrams of another group", shaped([](BusGatewayOptions &o) {
             paced(o);
             o.foreignEveryMs = 100;
             o.foreignMsb = 0x93;
         }),
         "K45", Then::Wait, {}, "K45", false},
    });
}

TEST_F(ReadOutTest, TheNameEditTakesNoMoreThanTheNameLineKeeps)
{
    // Another program gave slot 2 of the 45-slot keypad a name longer than the line keeps.
    const QString longName(50, QLatin1Char('F'));
    const QString file = projectDir() + QLatin1String("QUV.xml");
    QByteArray xml = dvtest::readFile(file);
    ASSERT_EQ(xml.count("\"Poetsvrouw\""), 1);
    xml.replace("\"Poetsvrouw\"", "\"" + longName.toLatin1() + "\"");
    dvtest::writeFile(file, xml);
    startWithGateway();
    readOut("K45");

    // What is typed stops at the line's 40 characters, and so it is stored.
    const QString typed(78, QLatin1Char('n'));
    pickCode(2); // a free slot
    type(MainForm->edCodeName, typed);
    EXPECT_EQ(MainForm->edCodeName->text(), typed.left(40));
    type(MainForm->edCode, QStringLiteral("4321"));
    ASSERT_EQ(line(27), "DATAW/4321") << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(line(28), QLatin1String("DATAW/") + typed.left(40));
    EXPECT_EQ(item(2), typed.left(40));

    // The longer name is shown whole, kept whole when the slot is programmed, and can only shrink.
    pickCode(1);
    EXPECT_EQ(MainForm->edCodeName->text(), longName);
    type(MainForm->edCode, QStringLiteral("2468"));
    ASSERT_EQ(line(25), "DATAW/2468") << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(line(26), QLatin1String("DATAW/") + longName);
    MainForm->edCodeName->setFocus();
    MainForm->edCodeName->end(false);
    type(MainForm->edCodeName, QStringLiteral("G"));
    EXPECT_EQ(MainForm->edCodeName->text(), longName);

    // Whatever replaces it, pasted over the whole or typed after "Wissen", fits the line too.
    const QString pasted(78, QLatin1Char('p'));
    QApplication::clipboard()->setText(pasted);
    ASSERT_EQ(QApplication::clipboard()->text(), pasted);
    MainForm->edCodeName->selectAll();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(MainForm->edCodeName, &paste);
    EXPECT_EQ(MainForm->edCodeName->text(), pasted.left(40));

    pickCode(0);
    pickCode(1);
    ASSERT_EQ(MainForm->edCodeName->text(), longName);
    AppSeams::AskQuestion = [](QWidget *, const QString &) { return true; };
    MainForm->btnEraseCode->click();
    ASSERT_EQ(line(26), "DATAW/");
    EXPECT_EQ(MainForm->edCodeName->maxLength(), 40) << "the erased name's limit outlived it";
    MainForm->edCodeName->setFocus();
    type(MainForm->edCodeName, typed);
    EXPECT_EQ(MainForm->edCodeName->text(), typed.left(40));

    MainForm->close();
    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    expectLines("K45", {{28, QLatin1String("DATAW/") + typed.left(40)}, {26, QStringLiteral("DATAW/")}});
}

// What runs while the silent module's message is open meets a window that is no longer waiting: a
// late answer that stops ends without a second message, a late whole answer is decoded, and either
// way "Laad codes" is on once it ends.
TEST_F(ReadOutTest, UnderTheOpenSilentMessageALateAnswerEndsQuietlyAndLeavesLaadCodesOn)
{
    struct Case { const char *name; int stopAfter; bool decoded; };
    const Case cases[] = {
        {"a late answer that stops midway", 100, false},
        {"a late whole answer", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BusGatewayOptions options;
        options.startDelayMs = 3500;
        options.stopAfter = c.stopAfter;
        startWithGateway(options);
        messages.clear();
        const auto showMessage = AppSeams::ShowMessage;
        AppSeams::ShowMessage = [&](QWidget *parent, const QString &text) {
            showMessage(parent, text);
            if (messages.size() == 1) {
                // The box stays open, its event loop running, until the late answer has ended.
                EXPECT_TRUE(waitFor([] { return MainForm->ReadCount() > 0 && !MainForm->ReadOut().Running(); }, 15000));
            }
        };
        pick("K45");
        ASSERT_TRUE(waitForSent(2));
        passTime(3000);
        AppSeams::ShowMessage = showMessage;

        EXPECT_EQ(messages, QStringList{kSilent});
        EXPECT_EQ(MainForm->lbCodes->count() > 0, c.decoded);
        EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
        EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
        EXPECT_TRUE(MainForm->loMain->isEnabled());
        stopAll();
    }
}

// A group's answers cannot be told apart: a whole answer within the limit after the silent
// message is taken as the late answer of the module asked; after the limit it is nothing.
TEST_F(ReadOutTest, AWholeAnswerAfterTheSilentMessageIsTakenOnlyWithinTheLimit)
{
    struct Case { const char *name; qint64 passed; bool taken; };
    const Case cases[] = {{"within the limit", 3000, true}, {"after the limit", 12000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BusGatewayOptions options;
        options.modules = {keypad30()}; // the 45-slot keypad is not on the bus...
        options.laterAnswer = 0;        // ...but another tool reads the 30-slot one soon after
        options.laterAnswerMs = 1500;
        startWithGateway(options);
        messages.clear();
        pick("K45");
        ASSERT_TRUE(waitForSent(2));
        passTime(c.passed);
        EXPECT_EQ(messages, QStringList{kSilent});
        EXPECT_EQ(MainForm->ReadOut().Running(), c.taken);
        EXPECT_EQ(MainForm->btnRefresh->isEnabled(), !c.taken);

        ASSERT_TRUE(waitFor([] { return MainForm->MonitorModel()->Count() == 490; }));
        if (c.taken) {
            EXPECT_TRUE(waitFor([] { return MainForm->lbCodes->count() == 45; }));
        } else {
            QElapsedTimer settle;
            settle.start();
            ASSERT_TRUE(waitFor([&] { return settle.elapsed() > 600; }));
        }
        EXPECT_EQ(MainForm->lbCodes->count(), c.taken ? 45 : 0);
        EXPECT_EQ(messages, QStringList{kSilent});
        EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
        if (!c.taken)
            expectLines("K45", kUntouched.at(QStringLiteral("K45")));
        stopAll();
    }
}

// The limit counts from the request; an answer still coming then is one the module did not
// finish, on a bus that carries nothing else.
TEST_F(ReadOutTest, AnAnswerTooSlowForTheLimitIsToldAsUnfinished)
{
    BusGatewayOptions options;
    options.chunking = GatewayChunking::OneTelegram;
    options.rate = 40;
    startWithGateway(options);
    messages.clear();
    // The window is set for the ending before the message shows over it.
    bool setBeforeTheMessage = false;
    qint64 toldAt = 0;
    const auto showMessage = AppSeams::ShowMessage;
    AppSeams::ShowMessage = [&](QWidget *parent, const QString &text) {
        setBeforeTheMessage = MainForm->panTryToConnect->isHidden() && MainForm->loMain->isEnabled()
                              && MainForm->btnRefresh->isEnabled();
        toldAt = MainForm->ReadOut().Now();
        showMessage(parent, text);
    };
    const qint64 requested = MainForm->ReadOut().Now();
    pick("K45");
    ASSERT_TRUE(waitFor([] { return MainForm->ReadCount() >= KeypadReadOut::FewestAnswers; }));
    // The read-out's time runs ahead for each telegram that comes, but each still follows the one
    // before within a stream's gap: a stream that never stalls.
    for (int step = 0; step < 80 && messages.isEmpty(); ++step) {
        const int count = MainForm->ReadCount();
        ASSERT_TRUE(waitFor([&] { return MainForm->ReadCount() > count; }));
        passTime(KeypadReadOut::StreamGapMs / 2);
    }
    EXPECT_EQ(messages, QStringList{kUnfinished});
    EXPECT_GE(toldAt - requested, KeypadReadOut::ReadOutLimitMs) << "ended before the limit";
    EXPECT_TRUE(setBeforeTheMessage) << "the message showed over a window still waiting";
    AppSeams::ShowMessage = showMessage;
    EXPECT_LT(MainForm->ReadCount(), KeypadReadOut::AnswerTelegrams);
    EXPECT_FALSE(MainForm->ReadOut().Running());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    EXPECT_EQ(MainForm->lbCodes->count(), 0);
    expectLines("K45", kUntouched.at(QStringLiteral("K45")));
}

// A message box runs an event loop of its own until it is closed. Shown inside a telegram's
// hand-over it would hold the bus reader all that time; the mixed ending's message comes once the
// hand-over is done, so the rest of both answers still reaches the monitor under the open box.
TEST_F(ReadOutTest, TheBusGoesOnUnderTheMixedEndingsMessage)
{
    BusGatewayOptions options;
    options.alsoAnswers = 1;
    startWithGateway(options);
    messages.clear();
    BusMonitorModel &monitor = *MainForm->MonitorModel();
    const int both = 2 * KeypadReadOut::AnswerTelegrams;
    closeMessageWhen = [&] { return monitor.Count() == both; };
    int underTheBox = -1;
    const auto showMessage = AppSeams::ShowMessage;
    AppSeams::ShowMessage = [&](QWidget *parent, const QString &text) {
        showMessage(parent, text);
        underTheBox = monitor.Count();
    };
    pick("K45");
    ASSERT_TRUE(waitFor([&] { return underTheBox >= 0; }, 15000));
    AppSeams::ShowMessage = showMessage;

    EXPECT_EQ(messages, QStringList{kDisturbed});
    EXPECT_EQ(underTheBox, both) << "the bus stood still while the message was open";
    EXPECT_FALSE(MainForm->ReadOut().Running());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    EXPECT_EQ(MainForm->lbCodes->count(), 0);
}

// Nothing can be read out without a module: "Laad codes" then asks no module at all, shows no
// overlay and leaves the window as it was.
TEST_F(ReadOutTest, LaadCodesWithoutAModuleSendsNothing)
{
    startWithGateway({}, QStringLiteral("K9")); // a single module the project does not hold
    ASSERT_TRUE(MainForm->lbSelect->isHidden());
    ASSERT_EQ(KeypadReadOut::CurrentMemberID(DataModuleDVS->cdsMembers), "");
    messages.clear();
    MainForm->btnRefreshClick();
    EXPECT_FALSE(MainForm->ReadOut().Running());
    EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
    EXPECT_TRUE(MainForm->loMain->isEnabled());
    EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
    passTime(KeypadReadOut::ReadOutLimitMs);
    QElapsedTimer settle;
    settle.start();
    ASSERT_TRUE(waitFor([&] { return settle.elapsed() > 300; }));
    EXPECT_TRUE(m_gateway->Received().empty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// With one module to show, the link made at start-up reads it out as soon as it is up, however
// late; a later reconnect asks nothing.
TEST_F(ReadOutTest, InSingleModuleModeTheLinkMadeAtStartUpReadsTheModuleOut)
{
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "a gateway that comes up late" : "a gateway that answers at once");
        BusGatewayOptions options;
        options.modules = {keypad45(), keypad30()};
        QString error;
        // A port where nothing listens yet: the first connect fails, a reconnect gets through.
        // Held until the gateway takes it, so no other listener is given it meanwhile.
        std::unique_ptr<BusGateway> refusing;
        if (late) {
            refusing = std::make_unique<BusGateway>(refusingOn(options));
            ASSERT_TRUE(refusing->Start(error)) << error.toStdString();
            options.port = refusing->Port();
        } else {
            m_gateway = std::make_unique<BusGateway>(options);
            ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
            options.port = m_gateway->Port();
        }
        writeSettings({.lanHost = QStringLiteral("127.0.0.1"), .lanPort = options.port, .lanCon = false,
                       .projDir = projectDir(), .only1Module = true, .o1mMemberId = QStringLiteral("K45")});
        // As the program starts: the window shows right after it was made, the link comes later.
        start();
        MainForm->show();
        if (late) {
            // The first connect is refused at once on loopback.
            QElapsedTimer refused;
            refused.start();
            ASSERT_TRUE(waitFor([&] { return refused.elapsed() > 500; }));
            ASSERT_FALSE(dmBusConnection->Connected());
            refusing.reset();
            m_gateway = std::make_unique<BusGateway>(options);
            ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
        }
        ASSERT_TRUE(waitFor([] { return MainForm->lbCodes->count() == 45; }, 15000));
        EXPECT_EQ(telegramsOf(m_gateway->Received()), (Telegrams{{0x11, 0xE0}, {5, 0xD1}}));
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        if (!late) {
            m_gateway->DropClients();
            ASSERT_TRUE(waitFor([] { return MainForm->lblConnection->text() == "Niet verbonden"; }));
            ASSERT_TRUE(waitFor([] { return MainForm->lblConnection->text() == "Verbonden"; }, 10000));
            QElapsedTimer settle;
            settle.start();
            ASSERT_TRUE(waitFor([&] { return settle.elapsed() > 500; }));
            EXPECT_EQ(m_gateway->Received().size(), 2u);
        }
        stopAll();
        TearDown();
        SetUp();
    }
}

// Choosing a project, closing the settings form and "Verbreek busverbinding" each set the link up
// again or take it down; the read-out they cut off is the program's doing, not the module's.
TEST_F(ReadOutTest, AReadOutTheProgramCutsOffEndsWithoutBlamingTheModule)
{
    enum class Way { ProjectChosen, SettingsClosed, Disconnected };
    const struct
    {
        const char *what;
        Way way;
    } cases[] = {
        {"a project chosen in the settings form", Way::ProjectChosen},
        {"the settings form closed, the link set up again", Way::SettingsClosed},
        {"Verbreek busverbinding", Way::Disconnected},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BusGatewayOptions options;
        options.pauseAt = 150;
        options.pauseMs = 3000;
        startWithGateway(options);
        messages.clear();
        pick("K45");
        ASSERT_TRUE(waitFor([] { return MainForm->ReadCount() >= 150; }));
        AppSeams::OpenFileName = [this](QWidget *, const QString &, const QString &) {
            return projectDir() + QLatin1String("Members.xml");
        };
        if (c.way == Way::Disconnected) {
            MainForm->mDisconnect->trigger();
        } else {
            TConfig form(*MainForm, MainForm);
            form.show();
            type(form.edCode, QStringLiteral("3947"));
            if (c.way == Way::ProjectChosen)
                form.btnChooseProject->click();
            form.close();
        }
        EXPECT_FALSE(MainForm->ReadOut().Running());
        QElapsedTimer settle;
        settle.start();
        ASSERT_TRUE(waitFor([&] { return settle.elapsed() > 300; }));

        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(MainForm->ReadOut().Running());
        EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
        EXPECT_TRUE(MainForm->loMain->isEnabled());
        EXPECT_TRUE(MainForm->btnRefresh->isEnabled());
        TearDown();
        SetUp();
    }
}

// Choosing a project ends a read-out quietly however late it began: the single module's read-out
// at the first link may start under a message shown while the old project is put away, and the
// chosen project opens with no read-out of the old one still running into it.
TEST_F(ReadOutTest, AReadOutThatStartsWhileAProjectIsChosenEndsQuietly)
{
    BusGatewayOptions options;
    options.modules = {keypad45(), keypad30()};
    // A port where nothing listens yet, held until the gateway takes it: the link made at
    // start-up does not come up.
    auto refusing = std::make_unique<BusGateway>(refusingOn(options));
    {
        QString error;
        ASSERT_TRUE(refusing->Start(error)) << error.toStdString();
        options.port = refusing->Port();
    }
    writeSettings({.lanHost = QStringLiteral("127.0.0.1"), .lanPort = options.port, .lanCon = false,
                   .projDir = projectDir(), .only1Module = true, .o1mMemberId = QStringLiteral("K45")});
    start();
    MainForm->show();
    QElapsedTimer refused;
    refused.start();
    ASSERT_TRUE(waitFor([&] { return refused.elapsed() > 500; }));
    ASSERT_FALSE(dmBusConnection->Connected());
    ASSERT_FALSE(MainForm->ReadOut().Running());

    // The keypad file cannot be saved (it has a second name), so putting the project away shows
    // a message; the link comes up while it is open, and the read-out starts under it.
    postCodeLine();
    const QString quv = projectDir() + QLatin1String("QUV.xml");
    ASSERT_EQ(::link(QFile::encodeName(quv).constData(), QFile::encodeName(quv + QLatin1String(".2")).constData()), 0);
    const auto showMessage = AppSeams::ShowMessage;
    AppSeams::ShowMessage = [&](QWidget *parent, const QString &text) {
        if (!m_gateway) {
            refusing.reset();
            m_gateway = std::make_unique<BusGateway>(options);
            QString error;
            ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
            MainForm->mConnectClick();
        }
        showMessage(parent, text);
    };
    closeMessageWhen = [] { return MainForm->ReadOut().Running(); };
    fileToChoose = projectDir() + QLatin1String("Members.xml");
    messages.clear();
    {
        TConfig form(*MainForm, MainForm);
        form.show();
        type(form.edCode, QStringLiteral("3947"));
        form.btnChooseProject->click();
        closeMessageWhen = nullptr;
        AppSeams::ShowMessage = showMessage;
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.front().startsWith(FailureNotice::CodesNotSaved)) << messages.front().toStdString();
        ASSERT_TRUE(waitForSent(2)) << "no read-out started under the message";
        EXPECT_FALSE(MainForm->ReadOut().Running());
        EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
        EXPECT_TRUE(MainForm->loMain->isEnabled());
        // The module's answer comes all the same, before the form closes and resets the link: it
        // is no read-out's now.
        ASSERT_TRUE(waitFor([] { return MainForm->MonitorModel()->Count() == KeypadReadOut::AnswerTelegrams; }));
        QElapsedTimer settle;
        settle.start();
        ASSERT_TRUE(waitFor([&] { return settle.elapsed() > 500; }));
        EXPECT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(MainForm->lbCodes->count(), 0);
        expectLines("K45", kUntouched.at(QStringLiteral("K45")));
        form.close();
    }
}
