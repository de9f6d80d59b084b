// The tables of a touch-screen project (pages, buttons, actions, reactions, settings, added
// members), the audio players with their favourites, wake-on-LAN actions, reactions and external
// messages, with their rules.

#include "data/DataMod.h"

#include "data/DVC_CStuff.h"
#include "data/ScreenTableDefinitions.h"

namespace {

// The index the button rule needs on cdsMTLookup1 to locate a member by MemberID; it is declared
// on the lookup table in bindScreenTables and switched to only when another index is active.
const QString kLookupIndex = QStringLiteral("cdsMTLookUp1Index1");

TField &field(TClientDataSet &ds, const char *name)
{
    return ds.FieldByName(QLatin1String(name));
}

// The text of a field of a table's current row; empty when the table is closed or shows no row.
QString currentText(TClientDataSet &table, const char *name)
{
    return table.Active() && !table.IsEmpty() ? field(table, name).AsString() : QString();
}

// A stored flank code without a name (outside 0 to 10) shows no flank rather than failing the fetch.
QString flankName(int flank)
{
    return flank >= 0 && flank <= 10 && dmCStuff ? dmCStuff->FlankList[flank] : QString();
}

// An action row gets its screen and button, and their concatenation as its Name: screen "S1" and
// button "B2" give Name "S1B2".
void setAction(TClientDataSet &ds, const QString &screen, const QString &button)
{
    field(ds, "Screen").SetAsString(screen);
    field(ds, "Button").SetAsString(button);
    field(ds, "Name").SetAsString(screen + button);
}

} // namespace

// Gives each screen table its declared columns, links the detail tables to their masters and hooks
// the row rules; it has to run before the tables are opened or filled, or their columns, links and
// calculated fields are missing.
void TDataModuleDVS::bindScreenTables()
{
    m_screenTables = {&cdsMTNav,      &cdsMTBut,          &cdsMTAct,         &cdsMTReact,     &cdsMTSettings,
                      &cdsMTAddMembers, &cdsMTSpeedBut,   &cdsMTSpeedAct,    &cdsMTCommBut,   &cdsMTCommAct,
                      &cdsMTButFont,  &cdsMTSpeedButFont, &cdsMTCommButFont, &cdsMTStatus,    &cdsTempBut,
                      &cdsTempAct,    &cdsNuvoPlayers,    &cdsNuvoFavorites, &cdsWOLAct,      &cdsWOLActIncoming,
                      &cdsReact,      &cdsEXTMSG};

    // Each definition is looked up by the name passed here, so that name must be the one
    // ScreenTableDefinition knows for the table.
    const auto apply = [](TClientDataSet &table, const char *name) {
        ApplyDefinition(table, ScreenTableDefinition(QString::fromLatin1(name)));
    };
    apply(cdsMTNav, "cdsMTNav");
    apply(cdsMTBut, "cdsMTBut");
    apply(cdsMTAct, "cdsMTAct");
    apply(cdsMTReact, "cdsMTReact");
    apply(cdsMTSettings, "cdsMTSettings");
    apply(cdsMTAddMembers, "cdsMTAddMembers");
    apply(cdsMTSpeedBut, "cdsMTSpeedBut");
    apply(cdsMTSpeedAct, "cdsMTSpeedAct");
    apply(cdsMTCommBut, "cdsMTCommBut");
    apply(cdsMTCommAct, "cdsMTCommAct");
    apply(cdsTempBut, "cdsTempBut");
    apply(cdsTempAct, "cdsTempAct");
    apply(cdsMTStatus, "cdsMTStatus");
    apply(cdsNuvoPlayers, "cdsNuvoPlayers");
    apply(cdsNuvoFavorites, "cdsNuvoFavorites");
    apply(cdsWOLAct, "cdsWOLAct");
    apply(cdsWOLActIncoming, "cdsWOLActIncoming");
    apply(cdsReact, "cdsReact");
    apply(cdsEXTMSG, "cdsEXTMSG");
    // The clones of the button tables declare nothing: they present the stored columns.
    cdsMTButFont.SetName(QStringLiteral("cdsMTButFont"));
    cdsMTSpeedButFont.SetName(QStringLiteral("cdsMTSpeedButFont"));
    cdsMTCommButFont.SetName(QStringLiteral("cdsMTCommButFont"));

    // Buttons follow the current screen row, and actions follow the current row of their button
    // table: the button's Name is matched by the action's Button field. Favourites follow the
    // current player's Mac.
    cdsMTBut.SetMasterSource(&cdsMTNav, QStringLiteral("Screen"));
    cdsTempBut.SetMasterSource(&cdsMTNav, QStringLiteral("Screen"));
    cdsMTAct.SetMasterSource(&cdsMTBut, QStringLiteral("Name"), QStringLiteral("Button"));
    cdsMTSpeedAct.SetMasterSource(&cdsMTSpeedBut, QStringLiteral("Name"), QStringLiteral("Button"));
    cdsMTCommAct.SetMasterSource(&cdsMTCommBut, QStringLiteral("Name"), QStringLiteral("Button"));
    cdsNuvoFavorites.SetMasterSource(&cdsNuvoPlayers, QStringLiteral("Mac"));

    cdsMTLookup1.AddIndexDef(kLookupIndex, QStringLiteral("MemberID"));

    // The three shared rules are made once. The button rule serves all button tables. The action
    // rule serves the action, reaction and wake-on-LAN tables. The telegram computation before
    // posting is hooked only on cdsMTAct and cdsTempAct.
    const auto buttonRule = [this](TClientDataSet &ds) { cdsMTButCalcFields(ds); };
    const auto actionRule = [this](TClientDataSet &ds) { cdsMTActCalcFields(ds); };
    const auto telegram = [this](TClientDataSet &ds) { cdsMTActBeforePost(ds); };

    cdsMTBut.AfterInsert = [this](TClientDataSet &ds) { cdsMTButAfterInsert(ds); };
    cdsMTBut.OnCalcFields = buttonRule;
    cdsMTAct.AfterInsert = [this](TClientDataSet &ds) { cdsMTActAfterInsert(ds); };
    cdsMTAct.BeforePost = telegram;
    cdsMTAct.OnCalcFields = actionRule;
    cdsMTReact.OnCalcFields = actionRule;
    cdsMTAddMembers.OnCalcFields = [this](TClientDataSet &ds) { cdsMembersCalcFields(ds); };
    cdsMTSpeedBut.OnCalcFields = buttonRule;
    cdsMTSpeedAct.AfterInsert = [this](TClientDataSet &ds) { cdsMTSpeedActAfterInsert(ds); };
    cdsMTSpeedAct.OnCalcFields = actionRule;
    cdsMTCommBut.OnCalcFields = buttonRule;
    cdsMTCommAct.AfterInsert = [this](TClientDataSet &ds) { cdsMTCommActAfterInsert(ds); };
    cdsMTCommAct.OnCalcFields = actionRule;
    cdsTempBut.AfterInsert = [this](TClientDataSet &ds) { cdsTempButAfterInsert(ds); };
    cdsTempBut.OnCalcFields = buttonRule;
    cdsTempAct.AfterInsert = [this](TClientDataSet &ds) { cdsTempActAfterInsert(ds); };
    cdsTempAct.BeforePost = telegram;
    // Without its action rule the scratch table's telegram could never be computed.
    cdsTempAct.OnCalcFields = actionRule;

    cdsNuvoPlayers.OnCalcFields = [this](TClientDataSet &ds) { cdsNuvoPlayersCalcFields(ds); };
    cdsWOLAct.OnCalcFields = actionRule;
    cdsWOLActIncoming.OnCalcFields = actionRule;
    cdsReact.OnCalcFields = [this](TClientDataSet &ds) { cdsReactCalcFields(ds); };
    cdsEXTMSG.OnCalcFields = [this](TClientDataSet &ds) { cdsEXTMSGCalcFields(ds); };
}

// A new button takes the screen of the current navigation row; that is empty when cdsMTNav is
// closed or shows no row.
void TDataModuleDVS::cdsMTButAfterInsert(TClientDataSet &DataSet)
{
    field(DataSet, "Screen").SetAsString(currentText(cdsMTNav, "Screen"));
}

void TDataModuleDVS::cdsMTActAfterInsert(TClientDataSet &DataSet)
{
    setAction(DataSet, currentText(cdsMTNav, "Screen"), currentText(cdsMTBut, "Name"));
}

void TDataModuleDVS::cdsTempActAfterInsert(TClientDataSet &DataSet)
{
    setAction(DataSet, currentText(cdsMTNav, "Screen"), currentText(cdsTempBut, "Name"));
}

// Speed and communication actions take only their button's name, with no screen and no combined
// Name, unlike the screen actions above.
void TDataModuleDVS::cdsMTSpeedActAfterInsert(TClientDataSet &DataSet)
{
    field(DataSet, "Button").SetAsString(currentText(cdsMTSpeedBut, "Name"));
}

void TDataModuleDVS::cdsMTCommActAfterInsert(TClientDataSet &DataSet)
{
    field(DataSet, "Button").SetAsString(currentText(cdsMTCommBut, "Name"));
}

// Before an action row is posted, its telegram bytes are computed: lsb takes Aad, and msb takes
// Agr plus Function. For example, Aad 12, Agr 3 and Function 16 give lsb 12 and msb 19. An Aad of
// 0 leaves both bytes as they were.
void TDataModuleDVS::cdsMTActBeforePost(TClientDataSet &DataSet)
{
    // Aad is the action rule's value for the row as edited.
    const int address = field(DataSet, "Aad").AsInteger();
    if (address == 0)
        return;
    const int high = field(DataSet, "Agr").AsInteger() + field(DataSet, "Function").AsInteger();
    field(DataSet, "lsb").SetAsInteger(address);
    field(DataSet, "msb").SetAsInteger(high);
}

// Shows the caption, on/off state, address and group of the member whose MemberID the button's
// ActionID holds. An empty ActionID, "EmptyButton" or a MemberID the lookup does not find leaves
// these calculated fields unset.
void TDataModuleDVS::cdsMTButCalcFields(TClientDataSet &DataSet)
{
    const QString actionId = field(DataSet, "ActionID").AsString();
    if (actionId.isEmpty() || actionId == QLatin1String("EmptyButton"))
        return;
    if (cdsMTLookup1.IndexName() != kLookupIndex)
        cdsMTLookup1.SetIndexName(kLookupIndex);
    if (!cdsMTLookup1.Locate(QStringLiteral("MemberID"), actionId))
        return;
    field(DataSet, "ActionCapt").SetValue(field(cdsMTLookup1, "Name").Value());
    field(DataSet, "Active").SetValue(field(cdsMTLookup1, "On_Off").Value());
    field(DataSet, "IndAd").SetValue(field(cdsMTLookup1, "Address").Value());
    field(DataSet, "IndGr").SetValue(field(cdsMTLookup1, "Group").Value());
}

// Hands the row to the shared CalcTheDataSet through CalcDataSet, with ClosedLookup::Raise. The
// flank name is shown only on rows that have an ActionID.
void TDataModuleDVS::cdsMTActCalcFields(TClientDataSet &DataSet)
{
    CalcDataSet = &DataSet;
    CalcTheDataSet(ClosedLookup::Raise);
    if (!field(DataSet, "ActionID").AsString().isEmpty())
        field(DataSet, "AFlank").SetAsString(flankName(field(DataSet, "Flank").AsInteger()));
}

// A player shows the address, group and name of its member from cdsGetMemberData. An empty
// MemberID, or one that is not found, shows 0, 0 and an empty name instead.
void TDataModuleDVS::cdsNuvoPlayersCalcFields(TClientDataSet &DataSet)
{
    const QString memberId = field(DataSet, "MemberID").AsString();
    if (!memberId.isEmpty() && cdsGetMemberData.Locate(QStringLiteral("MemberID"), memberId)) {
        field(DataSet, "Address").SetAsInteger(field(cdsGetMemberData, "Address").AsInteger());
        field(DataSet, "Group").SetAsInteger(field(cdsGetMemberData, "Group").AsInteger());
        field(DataSet, "Name").SetAsString(field(cdsGetMemberData, "Name").AsString());
        return;
    }
    field(DataSet, "Address").SetAsInteger(0);
    field(DataSet, "Group").SetAsInteger(0);
    field(DataSet, "Name").SetAsString(QString());
}
