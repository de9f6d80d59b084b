/*
 * Chooses and creates the application's folders: a cloud server roots them at DCSPATH, any other
 * install at the shared documents folder, with the data folder under Domivo and the log folder
 * under DMDV. SetBasicLocations then opens the settings files inside the data folder, so
 * CloudServer, DCSPATH and AppName must be set before it runs.
 */
#include "data/DVC_TheLocations.h"

#include <QDir>
#include <QFileInfo>

#include "data/DataMod.h"
#include "platform/CodeSiteObject.h"
#include "platform/FilePaths.h"
#include "platform/FolderRoots.h"

TdmTheLocations *dmTheLocations = nullptr;

TdmTheLocations::~TdmTheLocations()
{
    DataModuleDestroy();
}

void TdmTheLocations::SetTheBaseDir()
{
    // The trailing delimiter lets later code append file names directly, as SetBasicLocations does
    // with the settings files.
    TheDataFolder = IncludeTrailingPathDelimiter(joinPath(FolderRoots::sharedDocuments(), QStringLiteral("Domivo")));
    QDir().mkpath(TheDataFolder);
}

void TdmTheLocations::SetBasicLocations()
{
    if (CloudServer) {
        TheDataFolder = IncludeTrailingPathDelimiter(joinPath(DCSPATH, QStringLiteral("Domivo")));
        QDir().mkpath(TheDataFolder);
    } else {
        SetTheBaseDir();
    }

    const QString base = CloudServer ? DCSPATH : FolderRoots::sharedDocuments();
    TheLogFolder = IncludeTrailingPathDelimiter(joinPath(base, QStringLiteral("DMDV")));
    CodeSite::Send(QLatin1String("TheLogFolder: ") + TheLogFolder);
    QDir().mkpath(TheLogFolder);

    // DVSXE uses dvs.ini; any other name gets its own file, e.g. DQServer gives DQServer.ini.
    TheAppIniFileName = TheDataFolder
        + (AppName == QLatin1String("DVSXE") ? QStringLiteral("dvs.ini") : AppName + QLatin1String(".ini"));
    TheAppIni = std::make_unique<TIniFile>(TheAppIniFileName);

    // ProjDir is read only from a file that already exists and only when the data module exists; a
    // missing key gives an empty path.
    if (QFileInfo::exists(TheAppIniFileName) && DataModuleDVS)
        DataModuleDVS->ProjDir = TheAppIni->ReadString(QStringLiteral("Path"), QStringLiteral("ProjDir"), QString());

    if (AppName == QLatin1String("DQServer")) {
        TheServerIniFileName = TheDataFolder + QLatin1String("DVServers.ini");
        TheServerIni = std::make_unique<TIniFile>(TheServerIniFileName);
        TheServerEPIniFileName = TheDataFolder + QLatin1String("ExtProg.ini");
        TheServerEPIni = std::make_unique<TIniFile>(TheServerEPIniFileName);
    }
}

void TdmTheLocations::DataModuleDestroy()
{
    TheAppIni.reset();
    TheTempIni.reset();
    TheServerIni.reset();
    TheServerEPIni.reset();
    TheProjectIni.reset();
}
