#pragma once

#include <QString>

// The project data module: the open project and every project table.
class TDataModuleDVS
{
public:
    TDataModuleDVS() = default;
    TDataModuleDVS(const TDataModuleDVS &) = delete;
    TDataModuleDVS &operator=(const TDataModuleDVS &) = delete;

    // Full path of the open project's folder, ending with the path delimiter.
    QString ProjDir;
};

extern TDataModuleDVS *DataModuleDVS;
