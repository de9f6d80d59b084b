/*
 * Builds, wires and frees the program's long-lived modules, which live in global pointers.
 * CreateAll makes each missing module in a fixed order, so a module made later can rely on the
 * earlier ones. It then connects the log sink, the project-server link and the bus callbacks to
 * those globals. The callbacks read the globals when they run, not when they are installed, so a
 * callback can name MainForm before MainForm exists. FreeAll deletes in the reverse order, so no
 * module outlives one it depends on.
 */
#include "app/AppModules.h"

#include <memory>

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/AppSeams.h"
#include "app/DVC_UpdateCheck.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_Pictures.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "platform/Errors.h"
#include "platform/LogSink.h"
#include "server/DVC_DataSnapLink.h"

namespace {

// Returns the action table that DataModuleDVS currently has selected. It throws TableError when
// DataModuleDVS is null or no table is selected, so the bus callbacks never use a null pointer.
TClientDataSet &selectedActionTable()
{
    TClientDataSet *table = DataModuleDVS ? DataModuleDVS->SelDataSet : nullptr;
    if (!table)
        throw TableError(QStringLiteral("SelDataSet: no action table is selected"));
    return *table;
}

} // namespace

void AppModules::LoadTranslations()
{
    // The static pointer stays null after a failed load, so a later call tries again; after a
    // success, each further call returns at once.
    static QTranslator *dutch = nullptr;
    if (dutch)
        return;
    auto *translator = new QTranslator(qApp);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_nl"), folder) || !QCoreApplication::installTranslator(translator)) {
        qWarning("Qt's Dutch translation qtbase_nl was not found in %s", qPrintable(folder));
        // The translator was never installed, so deleting it here leaves nothing that refers to
        // it.
        delete translator;
        return;
    }
    dutch = translator;
}

void AppModules::CreateAll()
{
    QApplication::setApplicationName(QStringLiteral("DVAccessCTRL"));
    LoadTranslations();
    if (!dmTheLocations)
        dmTheLocations = new TdmTheLocations;
    if (!dmCStuff)
        dmCStuff = new TdmCStuff;
    // The bus link and the project-server client write their day-log lines through the sink.
    LogSink::Connect([](const QString &line) {
        // Lines that arrive while dmCStuff is null are dropped.
        if (dmCStuff)
            dmCStuff->AddLogList(line);
    });
    if (!DataModuleDVS) {
        DataModuleDVS = new TDataModuleDVS;
        // The module's project-server link lives above the data layer, so it is made here.
        auto link = std::make_unique<TDataSnapLink>();
        // MainForm is read only when a message is shown. It may still be null at that moment, for
        // example while CreateAll is running.
        link->OnShowMessage = [](const QString &text) { AppSeams::ShowMessage(MainForm, text); };
        DataModuleDVS->SetDataSnapLink(std::move(link));
    }
    if (!dmBusConnection) {
        dmBusConnection = new TdmBusConnection;
        InstallBusSeams(*dmBusConnection);
    }
    if (!dmUpdateCheck)
        dmUpdateCheck = new TdmUpdateCheck;
    if (!dmPictures)
        dmPictures = new TdmPictures;
    if (!MainForm)
        MainForm = new TMainForm;
}

void AppModules::FreeAll()
{
    delete MainForm;
    MainForm = nullptr;
    delete dmPictures;
    dmPictures = nullptr;
    delete dmUpdateCheck;
    dmUpdateCheck = nullptr;
    delete dmBusConnection;
    dmBusConnection = nullptr;
    delete DataModuleDVS;
    DataModuleDVS = nullptr;
    // Disconnected after the bus connection and DataModuleDVS are gone, because they write through
    // the sink. Disconnected before dmCStuff is freed, because the sink writes into it.
    LogSink::Disconnect();
    delete dmCStuff;
    dmCStuff = nullptr;
    delete dmTheLocations;
    dmTheLocations = nullptr;
}

void AppModules::InstallBusSeams(TdmBusConnection &bus)
{
    bus.CurrentMember = [] {
        const TClientDataSet &members = DataModuleDVS->cdsMembers;
        // Throws TableError when the member table is closed, so the bus never gets a member built
        // from a table that is not open.
        if (!members.Active())
            throw TableError(QStringLiteral("cdsMembers: the member table is not open"));
        TBusMember m;
        m.Group = members.FieldByName(QStringLiteral("Group")).AsInteger();
        m.Address = members.FieldByName(QStringLiteral("Address")).AsInteger();
        m.Version = members.FieldByName(QStringLiteral("Version")).AsString();
        m.MemberType = members.FieldByName(QStringLiteral("MemberType")).AsInteger();
        // The sixteen flags come from the fields Param1 to Param16: i = 0 reads "Param1" into
        // Param[0], and i = 15 reads "Param16" into Param[15].
        for (int i = 0; i < 16; ++i)
            m.Param[std::size_t(i)] = members.FieldByName(QStringLiteral("Param%1").arg(i + 1)).AsBoolean();
        return m;
    };
    bus.CurrentActionLine = [] {
        const TClientDataSet &table = selectedActionTable();
        TBusActionLine line;
        line.On_Off = table.FieldByName(QStringLiteral("On_Off")).AsBoolean();
        line.Aad = table.FieldByName(QStringLiteral("Aad")).AsInteger();
        line.Agr = table.FieldByName(QStringLiteral("Agr")).AsInteger();
        line.Function = table.FieldByName(QStringLiteral("Function")).AsInteger();
        line.ActionNr = table.FieldByName(QStringLiteral("ActionNr")).AsInteger();
        return line;
    };
    // Moves the selected table's cursor one row on, so the next CurrentActionLine call returns the
    // following line.
    bus.NextActionLine = [] { selectedActionTable().Next(); };
    bus.ShowMessage = [](const QString &text) { AppSeams::ShowMessage(MainForm, text); };

    // The line clipboard of the shared services sends through the bus it cannot link to itself.
    if (dmCStuff) {
        // Wired only when dmCStuff exists, which CreateAll ensures by making it first. The lambdas
        // drop the call while dmBusConnection is null.
        dmCStuff->SendDataSetDetail = [](int lsb, int msb) {
            if (dmBusConnection)
                dmBusConnection->SendDataSetDetail(lsb, msb);
        };
        dmCStuff->SendDataSetDetailACT = [](int lsb, int msb, int act) {
            if (dmBusConnection)
                dmBusConnection->SendDataSetDetailACT(lsb, msb, act);
        };
    }
}
