#pragma once

// The project and the telegram stream the main window's benchmarks share: a project of members
// spread over the sixteen groups, and a stream of mostly switch telegrams from known members,
// some from unknown addresses and some read-out data that names no member.

#include <vector>

#include <QDir>
#include <QString>

#include "app/AppSeams.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/TIniFile.h"

namespace benchproject {

// Before the application object exists: no display, and the program's folders inside root.
inline void useSandbox(const QString &root)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DVACCESS_SHARED_DIR", (root + QLatin1String("/shared")).toLocal8Bit());
    qputenv("DVACCESS_DOCUMENTS_DIR", root.toLocal8Bit());
}

// No message box waits for a click, and closing the window does not end the benchmark.
inline void silenceSeams()
{
    AppSeams::ShowMessage = [](QWidget *, const QString &) {};
    AppSeams::ExitProcess = [](int) {};
}

// root/Proj/ with the members, and root/shared/Domivo/DVAccessCTRL.ini pointing at it with no
// bus gateway, so the window opens the project and connects nowhere by itself.
inline void write(const QString &root, int members)
{
    const QString projectDir = root + QLatin1String("/Proj/");
    QDir().mkpath(projectDir);
    dmTheLocations = new TdmTheLocations;
    DataModuleDVS = new TDataModuleDVS;
    DataModuleDVS->ProjDir = projectDir;
    TOpenDataSets::MembersOpen();
    TClientDataSet &m = DataModuleDVS->cdsMembers;
    for (int i = 0; i < members; ++i) {
        m.Append();
        m.FieldByName("MemberID").SetAsString(QStringLiteral("M%1").arg(i, 5, 10, QLatin1Char('0')));
        m.FieldByName("Group").SetAsInteger(i / 256 % 16);
        m.FieldByName("Address").SetAsInteger(i % 256);
        m.FieldByName("Name").SetAsString(QStringLiteral("Module %1").arg(i));
        m.FieldByName("Version").SetAsString(i % 50 == 0 ? QStringLiteral("QUV_45") : QStringLiteral("REL_30"));
        m.FieldByName("MemberType").SetAsInteger(i % 50 == 0 ? 6 : 1);
        m.Post();
    }
    TOpenDataSets::MembersClose();
    delete DataModuleDVS;
    DataModuleDVS = nullptr;
    delete dmTheLocations;
    dmTheLocations = nullptr;

    QDir().mkpath(root + QLatin1String("/shared/Domivo"));
    TIniFile ini(root + QLatin1String("/shared/Domivo/DVAccessCTRL.ini"));
    ini.WriteString(QStringLiteral("Com"), QStringLiteral("LanHost"), QString());
    ini.WriteString(QStringLiteral("path"), QStringLiteral("ProjDir"), projectDir);
    ini.UpdateFile();
}

// Telegram i of the stream. The low byte runs with i, so a telegram lost, repeated or out of
// order shows at once when a receiver compares telegram n with telegram(n).
inline void telegram(int i, quint8 &lsb, quint8 &msb)
{
    static const int functions[] = {3, 2, 5, 9, 13, 0, 9, 3};
    lsb = quint8(i);
    msb = quint8(functions[(i >> 8) % 8] * 16 + (i / 3) % 16);
}

// The bytes of telegrams 0 to telegrams - 1, as the gateway sends them.
inline std::vector<quint8> stream(int telegrams)
{
    std::vector<quint8> bytes;
    bytes.reserve(2 * std::size_t(telegrams));
    for (int i = 0; i < telegrams; ++i) {
        quint8 lsb, msb;
        telegram(i, lsb, msb);
        bytes.push_back(lsb);
        bytes.push_back(msb);
    }
    return bytes;
}

} // namespace benchproject
