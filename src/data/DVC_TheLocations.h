#pragma once

#include <memory>

#include <QString>

#include "platform/TIniFile.h"

// Decides where the application keeps its files (the data folder and the log folder), creates
// them, and holds the settings files.
class TdmTheLocations
{
public:
    TdmTheLocations() = default;
    ~TdmTheLocations();

    TdmTheLocations(const TdmTheLocations &) = delete;
    TdmTheLocations &operator=(const TdmTheLocations &) = delete;

    // Sets TheDataFolder and creates it.
    void SetTheBaseDir();
    // Sets and creates both folders, opens the application settings file and reads the project
    // folder from it; the project-server application also gets its two server settings files.
    // Needs AppName set.
    void SetBasicLocations();
    // Frees the settings objects; each writes its file when it holds unsaved changes.
    void DataModuleDestroy();

    bool SaveToDataSnapServer = false;
    bool CloudServer = false;
    QString DCSPATH;
    QString AppName;
    QString TheAppVerDate;
    std::unique_ptr<TIniFile> TheAppIni;
    QString TheAppIniFileName;
    std::unique_ptr<TIniFile> TheTempIni;
    QString TheTempIniFileName;
    std::unique_ptr<TIniFile> TheProjectIni;
    QString TheProjectIniFileName;
    std::unique_ptr<TIniFile> TheServerIni;
    QString TheServerIniFileName;
    std::unique_ptr<TIniFile> TheServerEPIni;
    QString TheServerEPIniFileName;
    QString TheDataFolder;
    QString TheLogFolder;
};

extern TdmTheLocations *dmTheLocations;
