/*
 * Gives each test a temporary root holding project, data and log folders. SetUp creates the three
 * global data objects, and TearDown deletes them in reverse order and nulls them. Tests reach the
 * tables through dm() and read the day log through logLines().
 */
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "support/TestSupport.h"

// The three long-lived data objects over a project folder and a data folder of the test's own,
// with a day log whose lines the test can read.
class DataModuleFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(projectDir());
        dmTheLocations = new TdmTheLocations;
        dmTheLocations->AppName = QStringLiteral("DVAccessCTRL");
        // Both folders sit under the temporary root, so the data and log files are removed with
        // it.
        dmTheLocations->TheDataFolder = m_root.path() + QLatin1String("/Domivo/");
        dmTheLocations->TheLogFolder = m_root.path() + QLatin1String("/DMDV/");
        QDir().mkpath(dmTheLocations->TheDataFolder);
        QDir().mkpath(dmTheLocations->TheLogFolder);
        dmCStuff = new TdmCStuff;
        // Runs after dmTheLocations is set, since the day log's folder comes from that global.
        dmCStuff->SetLogListFileName();
        DataModuleDVS = new TDataModuleDVS;
        DataModuleDVS->ProjDir = projectDir();
    }

    void TearDown() override
    {
        delete DataModuleDVS;
        DataModuleDVS = nullptr;
        delete dmCStuff;
        dmCStuff = nullptr;
        delete dmTheLocations;
        dmTheLocations = nullptr;
    }

    QString projectDir() const { return m_root.path() + QLatin1String("/Proj/"); }
    // A copy, empty when no list exists yet.
    QStringList logLines() const { return dmCStuff->LogList ? *dmCStuff->LogList : QStringList(); }
    TDataModuleDVS &dm() const { return *DataModuleDVS; }

    // Appends a member row through the member table.
    void addMember(const QString &id, int group, int address, const QString &name = QString(),
                   const QString &version = QString(), int memberType = 0, const QString &screenId = QString())
    {
        // cdsMembers must already be open or created; the shown tests do this before calling. The
        // row is posted at once.
        TClientDataSet &m = dm().cdsMembers;
        m.Append();
        m.FieldByName("MemberID").SetAsString(id);
        m.FieldByName("Group").SetAsInteger(group);
        m.FieldByName("Address").SetAsInteger(address);
        m.FieldByName("Name").SetAsString(name);
        m.FieldByName("Version").SetAsString(version);
        m.FieldByName("MemberType").SetAsInteger(memberType);
        m.FieldByName("ScreenID").SetAsString(screenId);
        m.Post();
    }

    QTemporaryDir m_root;
};
