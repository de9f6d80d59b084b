#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "data/ProjectServerLink.h"
#include "data/TableDefinitions.h"
#include "data/uOpenDataSets.h"
#include "platform/TClientDataSet.h"

// The project data module: the open project and every project table with its field rules.
// Every rule runs inside the table operation of its caller, on the user-interface thread.
class TDataModuleDVS
{
public:
    TDataModuleDVS();
    ~TDataModuleDVS();

    TDataModuleDVS(const TDataModuleDVS &) = delete;
    TDataModuleDVS &operator=(const TDataModuleDVS &) = delete;

    void DataModuleCreate();
    void DataModuleDestroy();

    // Member table rules.
    void cdsMembersBeforePost(TClientDataSet &DataSet);
    void cdsMembersCalcFields(TClientDataSet &DataSet);

    // Action-line rules, the same for every action table; the keypad table's are named for it.
    void ActionLineAfterInsert(TClientDataSet &DataSet);
    void ActionLineBeforePost(TClientDataSet &DataSet, const ActionTableInfo &info);
    void cdsQUVAfterInsert(TClientDataSet &DataSet) { ActionLineAfterInsert(DataSet); }
    void cdsQUVBeforePost(TClientDataSet &DataSet);
    void cdsQUVCalcFields(TClientDataSet &DataSet);

    // Display rules of their own for the input, relay, clock, touch-screen and old-generation
    // tables; every other action table uses the shared one.
    void cdsZAQCalcFields(TClientDataSet &DataSet);
    void cdsEzYavCalcFields(TClientDataSet &DataSet);
    void cdsQWTCalcFields(TClientDataSet &DataSet);
    void cdsYavPeruzCalcFields(TClientDataSet &DataSet);
    void cdsGYVCalcFields(TClientDataSet &DataSet);
    void cdsZWYCalcFields(TClientDataSet &DataSet);

    void cdsReadOutCalcFields(TClientDataSet &DataSet);

    // --- Touch-screen designer, audio-player, wake-on-LAN, reaction and message tables ---
    // (DataModScreens.cpp). A rule that needs a member look-up while the look-up cursor is closed
    // raises the table facility's closed-table error, which reaches whoever fetched the row: the
    // table opener logs it, so the row never shows empty fields that look like a real member.
    // A new button takes its page from cdsMTNav; a new action its page and button.
    void cdsMTButAfterInsert(TClientDataSet &DataSet);
    void cdsTempButAfterInsert(TClientDataSet &DataSet) { cdsMTButAfterInsert(DataSet); }
    void cdsMTActAfterInsert(TClientDataSet &DataSet);
    void cdsTempActAfterInsert(TClientDataSet &DataSet);
    void cdsMTSpeedActAfterInsert(TClientDataSet &DataSet);
    void cdsMTCommActAfterInsert(TClientDataSet &DataSet);
    // lsb and msb: the bus telegram of the action, once its target has an address.
    void cdsMTActBeforePost(TClientDataSet &DataSet);
    void cdsTempActBeforePost(TClientDataSet &DataSet) { cdsMTActBeforePost(DataSet); }
    // The button rule: the caption, state, address and group of the member a button shows.
    void cdsMTButCalcFields(TClientDataSet &DataSet);
    // The action rule: the shared action-line rule plus the flank's name.
    void cdsMTActCalcFields(TClientDataSet &DataSet);
    void cdsNuvoPlayersCalcFields(TClientDataSet &DataSet);
    void cdsReactCalcFields(TClientDataSet &DataSet) { cdsMTActCalcFields(DataSet); }
    void cdsEXTMSGCalcFields(TClientDataSet &DataSet) { cdsMTActCalcFields(DataSet); }

    // Every table of the block above, clones and scratch tables included.
    const std::vector<TClientDataSet *> &ScreenTables() const { return m_screenTables; }

    // Adds the virtual scene-dimmer members of bus group Grp, one per scene-dimmer address the
    // group has no member at yet. A refused row is cancelled and the error passed on.
    void CreateQef2WAddMembers(int Grp);

    // --- Project server ---
    // Hands the module its project-server link, which it owns from then on; start-up does this
    // once. The three operations below go through it and raise a GeneralError while it is missing.
    void SetDataSnapLink(std::unique_ptr<TProjectServerLink> link);
    bool ConnectToDataSnap(bool TCPIP, bool TryOpen);
    void DataSnapServerProjectGET(const QString &ProjectID);
    void DataSnapServerProjectPUT(const QString &ProjectID);

    bool IsDataSetComplete();
    // The version number in the current member's Version text; 0 when it has none.
    int GetVersionNr();
    static int GetActionVersionNr(const QString &SelVersion);

    // Every action-line table, in the order of ActionTableInfos().
    const std::vector<TClientDataSet *> &ActionTables() const { return m_actionTables; }
    TClientDataSet *ActionTable(const QString &name) const;

    // --- Tables ---
    TClientDataSet cdsMembers;
    TClientDataSet cdsGetMemberData;
    TClientDataSet cdsInsertData;
    TClientDataSet cdsIncoming;
    TClientDataSet cdsMTLookup1;

    TClientDataSet cdsQWT, cdsQef2W, cdsZAQ, cdsVQH, cdsZWY, cdsKJ3, cdsYEQ, cdsOZW, cdsHUQ, cdsPUZ, cdsGYV, cdsWOX,
        cdsJUV, cdsJUQ, cdsDMX, cdsQUV, cdsEzYav, cdsYavPeruz, cdsYavKH3, cdsYavKuw;

    TClientDataSet cdsReadOut;
    TClientDataSet cdsBusMonitor;
    TClientDataSet cdsReadBusMonitor;

    TClientDataSet cdsMTNav, cdsMTBut, cdsMTAct, cdsMTReact, cdsMTSettings, cdsMTAddMembers, cdsMTSpeedBut,
        cdsMTSpeedAct, cdsMTCommBut, cdsMTCommAct;
    // Second cursors over the button tables, reaching the buttons of every page.
    TClientDataSet cdsMTButFont, cdsMTSpeedButFont, cdsMTCommButFont;
    TClientDataSet cdsMTStatus;
    // Scratch mirrors of cdsMTBut and cdsMTAct, with no file.
    TClientDataSet cdsTempBut, cdsTempAct;
    TClientDataSet cdsNuvoPlayers, cdsNuvoFavorites;
    TClientDataSet cdsWOLAct, cdsWOLActIncoming;
    TClientDataSet cdsReact;
    TClientDataSet cdsEXTMSG;

    // --- Fields ---
    std::function<void()> LedDataSetEventOn;
    std::function<void()> LedDataSetEventOff;
    bool UpdateReady = false;
    bool Logging = false;
    // The action table that line-level operations work on.
    TClientDataSet *SelDataSet = nullptr;
    // Full path of the open project's folder, ending with the path delimiter.
    QString ProjDir;
    QString ProjDirName;
    QString MobileTouchDir;
    int TouchMobAAIDInt = 0;
    QString RetForm;
    QString oudeindex;
    QStringList AsciVals;
    // The member table and its four extra cursors are open.
    bool DataSetsOpen = false;
    bool OnlineHelp = false;
    bool MembersAreUpdated = false;
    QStringList NavigationList;
    QStringList NavigationListCount;

private:
    friend class TOpenDataSets;

    // What the table opener keeps about these tables between its calls; only it reaches this.
    TOpenDataSetsState m_openDataSetsState;

    // What the display routine does with a look-up while cdsGetMemberData is closed: the action
    // tables pass over it (the member file opens before them), the designer's tables raise.
    enum class ClosedLookup { Skip, Raise };
    // Fills the display fields of CalcDataSet's current row.
    void CalcTheDataSet(ClosedLookup closed = ClosedLookup::Skip);
    void declareMemberCursors();
    void bindScreenTables();

    TClientDataSet *CalcDataSet = nullptr;
    std::vector<TClientDataSet *> m_actionTables;
    std::vector<TClientDataSet *> m_screenTables;
    std::unique_ptr<TProjectServerLink> m_dataSnapLink;
};

extern TDataModuleDVS *DataModuleDVS;
