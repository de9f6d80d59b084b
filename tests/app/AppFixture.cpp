/*
 * Gives each test its own temporary tree of shared, data, documents and project folders, and names
 * two of them to the application through environment variables. The application's seams for
 * messages, questions, file dialogs, launching and running programs, exiting and the settings form
 * are replaced by recorders into the fixture's fields. Project files are written through the
 * application's own data modules, which are created and freed around the writing. A test runs
 * SetUp, then writes settings or a project, then calls start or startWith; TearDown frees the
 * modules and resets the seams.
 */
#include "AppFixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QListWidget>
#include <QTimer>

#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/DVC_UpdateCheck.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_Pictures.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/TIniFile.h"

namespace apptest {

QRect textInk(const QImage &image, const QRect &area)
{
    // A null area means the whole image. Any other area is clipped to the image, so pixelColor is
    // never asked outside it.
    const QRect within = area.isNull() ? image.rect() : area.intersected(image.rect());
    QRect ink;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Gray means the channels differ by less than 16. So (120,125,130) counts as ink, pure
            // red (255,0,0) does not, and a pixel with lightness 250 or more counts as ground.
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread < 16 && c.lightness() < 250)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

QRect textInk(const QImage &image)
{
    return textInk(image, QRect());
}

QRect freeTextInk(const QFont &font, const QString &text)
{
    // A margin of two line heights on every side keeps all of the glyphs inside the image.
    const int size = QFontMetrics(font).height();
    QImage image(QFontMetrics(font).horizontalAdvance(text) + 4 * size, 4 * size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText places the baseline at this point, so the ascent lies above 2*size and the
    // descenders below it, both within the margins.
    painter.drawText(QPoint(2 * size, 2 * size), text);
    painter.end();
    return textInk(image);
}

void tellLater(QObject *receiver, AppSeams::CommandDone done, const AppSeams::CommandOutcome &outcome)
{
    // With no receiver, nothing is queued at all.
    if (!receiver)
        return;
    // Queued on receiver, the call runs from the event loop after RunCommand has returned, and Qt
    // drops it if receiver is destroyed first.
    QMetaObject::invokeMethod(
        receiver, [done = std::move(done), outcome] { done(outcome); }, Qt::QueuedConnection);
}

void AppFixture::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    QDir().mkpath(sharedFolder());
    QDir().mkpath(m_root.path() + QLatin1String("/documents"));
    // Both folders are made before the variables name them.
    qputenv("DVACCESS_SHARED_DIR", sharedFolder().toLocal8Bit());
    qputenv("DVACCESS_DOCUMENTS_DIR", (m_root.path() + QLatin1String("/documents")).toLocal8Bit());
    // The update check of every start goes to a loopback port that refuses, never to the network.
    pointWebServerAt(QStringLiteral("http://127.0.0.1:%1").arg(refusingPort()));

    AppSeams::ShowMessage = [this](QWidget *, const QString &text) {
        messages.append(text);
        effects.append(QLatin1String("message: ") + text);
        // Without closeMessageWhen, or when it already holds, the box returns at once.
        if (!closeMessageWhen || closeMessageWhen())
            return;
        QEventLoop box;
        QTimer look;
        // The condition is polled every 5 ms and quits the nested loop once it holds; the single
        // shot ends the loop after ModalMessageMs in any case.
        QObject::connect(&look, &QTimer::timeout, &box, [this, &box] {
            if (closeMessageWhen())
                box.quit();
        });
        look.start(5);
        QTimer::singleShot(ModalMessageMs, &box, &QEventLoop::quit);
        box.exec();
    };
    // Every question is answered No.
    AppSeams::AskQuestion = [](QWidget *, const QString &) { return false; };
    AppSeams::OpenFileName = [this](QWidget *, const QString &, const QString &) { return fileToChoose; };
    AppSeams::LaunchCommand = [this](const QString &program, const QStringList &arguments) {
        effects.append(QLatin1String("launch: ") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        return true;
    };
    AppSeams::RunCommand = [this](const QString &program, const QStringList &arguments, int, QObject *receiver,
                                  const AppSeams::CommandDone &done) {
        effects.append(QLatin1String("run: ") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        // The recorded run reports success with exit code 0, delivered later through tellLater.
        tellLater(receiver, done, {.started = true, .finished = true, .succeeded = true, .exitCode = 0});
    };
    AppSeams::ExitProcess = [this](int status) { effects.append(QLatin1String("exit: ") + QString::number(status)); };
    TMainForm::ConfigFormRunner = [this](TMainForm &form) {
        ++configShown;
        if (onConfig)
            onConfig(form);
    };
}

void AppFixture::TearDown()
{
    closeMessageWhen = nullptr;
    // The modules are freed before the seams are reset, so their shutdown still runs into the
    // recorders.
    AppModules::FreeAll();
    TMainForm::ConfigFormRunner = nullptr;
    AppSeams::Reset();
}

quint16 AppFixture::refusingPort()
{
    // Each port is kept in m_closedPorts until the fixture is destroyed, so it stays refused for
    // the whole test.
    m_closedPorts.push_back(std::make_unique<dvtest::ClosedPort>());
    return m_closedPorts.back()->Port();
}

void AppFixture::pointWebServerAt(const QString &address) const
{
    QDir().mkpath(dataFolder());
    TIniFile ini(dataFolder() + QLatin1String("DVAccessCTRL.ini"));
    ini.WriteString(QStringLiteral("Web"), QStringLiteral("Server"), address);
    ini.UpdateFile();
}

void AppFixture::writeSettings(const Settings &s) const
{
    QDir().mkpath(dataFolder());
    TIniFile ini(dataFolder() + QLatin1String("DVAccessCTRL.ini"));
    ini.WriteString(QStringLiteral("Com"), QStringLiteral("LanHost"), s.lanHost);
    ini.WriteInteger(QStringLiteral("Com"), QStringLiteral("LanPort"), s.lanPort);
    ini.WriteBool(QStringLiteral("Com"), QStringLiteral("LanCon"), s.lanCon);
    ini.WriteString(QStringLiteral("path"), QStringLiteral("ProjDir"), s.projDir);
    ini.WriteBool(QStringLiteral("O1M"), QStringLiteral("Only1Module"), s.only1Module);
    ini.WriteString(QStringLiteral("O1M"), QStringLiteral("O1MMemberID"), s.o1mMemberId);
    ini.UpdateFile();
}

void AppFixture::writeProject(const std::vector<Member> &members) const
{
    // The project folder is emptied first, so files from an earlier write never mix in.
    QDir(projectDir()).removeRecursively();
    QDir().mkpath(projectDir());
    // These modules exist only for the writing and are deleted afterwards with their globals set
    // back to null, so start later builds its own.
    auto *locations = new TdmTheLocations;
    dmTheLocations = locations;
    DataModuleDVS = new TDataModuleDVS;
    DataModuleDVS->ProjDir = projectDir();
    TOpenDataSets::MembersOpen();
    TClientDataSet &m = DataModuleDVS->cdsMembers;
    for (const Member &member : members) {
        m.Append();
        m.FieldByName("MemberID").SetAsString(member.id);
        m.FieldByName("Group").SetAsInteger(member.group);
        m.FieldByName("Address").SetAsInteger(member.address);
        m.FieldByName("Name").SetAsString(member.name);
        m.FieldByName("Version").SetAsString(member.version);
        m.FieldByName("MemberType").SetAsInteger(member.type);
        m.Post();
    }
    TOpenDataSets::MembersClose();
    // Opened and closed once so that QUV.xml is written next to Members.xml.
    TOpenDataSets::QUVOpen();
    TOpenDataSets::QUVClose();
    delete DataModuleDVS;
    DataModuleDVS = nullptr;
    delete locations;
    dmTheLocations = nullptr;
}

void AppFixture::copyProject(const QString &folder) const
{
    QDir().mkpath(folder);
    // The first file that cannot be copied fails the test, naming the file. QFile::copy does not
    // overwrite, so the target must not hold the file already.
    for (const QString &name : {QStringLiteral("Members.xml"), QStringLiteral("QUV.xml")})
        ASSERT_TRUE(QFile::copy(projectDir() + name, QDir(folder).filePath(name))) << name.toStdString();
}

void AppFixture::postCodeLine()
{
    // Needs DataModuleDVS with its QUV table open, that is, after start.
    TClientDataSet &quv = DataModuleDVS->cdsQUV;
    quv.Append();
    quv.FieldByName(QStringLiteral("ActionNr")).SetAsInteger(23);
    quv.FieldByName(QStringLiteral("DataName")).SetAsString(QStringLiteral("4711"));
    quv.Post();
}

void AppFixture::start()
{
    AppModules::CreateAll();
}

void AppFixture::startWith(const std::function<TMainForm *()> &makeWindow)
{
    // Each module is assigned to its global as it is made. The bus seams are installed right after
    // the bus module, and the window is made last.
    dmTheLocations = new TdmTheLocations;
    dmCStuff = new TdmCStuff;
    DataModuleDVS = new TDataModuleDVS;
    dmBusConnection = new TdmBusConnection;
    AppModules::InstallBusSeams(*dmBusConnection);
    dmUpdateCheck = new TdmUpdateCheck;
    dmPictures = new TdmPictures;
    MainForm = makeWindow();
}

void AppFixture::restart()
{
    AppModules::FreeAll();
    start();
}

QStringList AppFixture::logLines() const
{
    // Empty when the module or its log list is not there, as after TearDown.
    return dmCStuff && dmCStuff->LogList ? *dmCStuff->LogList : QStringList();
}

QStringList AppFixture::moduleIds() const
{
    QStringList ids;
    // The ids come from each list item's MemberIDRole data, in the order the list shows.
    for (int i = 0; i < MainForm->lbSelect->count(); ++i)
        ids.append(MainForm->lbSelect->item(i)->data(TMainForm::MemberIDRole).toString());
    return ids;
}

} // namespace apptest
