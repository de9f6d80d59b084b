/*
 * Sets up and runs the project data module. The constructor gives the member table, the twenty
 * action-line tables and the read-out and bus-monitor tables their definitions, and binds each
 * table's insert, post and calculated-field rules as closures over this module. Each action table
 * follows the current cdsMembers row through MemberID, so inserts and posts take their id, group
 * and address from that row, while the display rules fetch member names through the
 * cdsGetMemberData look-up cursor. Read-out rows are decoded from their two telegram bytes,
 * version texts become numbers, and project-server calls go to an installed link.
 */
#include "data/DataMod.h"

#include "platform/CodeSiteObject.h"
#include "data/DVC_CStuff.h"
#include "platform/Errors.h"

TDataModuleDVS *DataModuleDVS = nullptr;

namespace {

// Literal data ids: lines with these ids show their own DataGr, DataAd and DataName instead of a
// member's.
const QString kDataW = QStringLiteral("DATAW");
const QString kMiscW = QStringLiteral("MISCW");

// A strict decimal number: an optional sign and digits only.
int decimalOrZero(QStringView text)
{
    bool ok = false;
    // toInt ignores leading and trailing whitespace, so blanks are refused here first to keep the
    // text strict; empty text gives 0.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return 0;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

TDataModuleDVS::TDataModuleDVS()
{
    // The order must match ActionTableInfos(), because the loop below pairs each table with the
    // info at the same index.
    m_actionTables = {&cdsQWT, &cdsQef2W, &cdsZAQ, &cdsVQH, &cdsZWY, &cdsKJ3, &cdsYEQ, &cdsOZW, &cdsHUQ, &cdsPUZ,
                      &cdsGYV, &cdsWOX, &cdsJUV, &cdsJUQ, &cdsDMX, &cdsQUV, &cdsEzYav, &cdsYavPeruz, &cdsYavKH3,
                      &cdsYavKuw};

    ApplyDefinition(cdsMembers, MembersDefinition());
    cdsMembers.BeforePost = [this](TClientDataSet &ds) { cdsMembersBeforePost(ds); };
    cdsMembers.OnCalcFields = [this](TClientDataSet &ds) { cdsMembersCalcFields(ds); };
    declareMemberCursors();

    const auto &infos = ActionTableInfos();
    for (size_t i = 0; i < infos.size(); ++i) {
        TClientDataSet &table = *m_actionTables[i];
        const ActionTableInfo &info = infos[i];
        ApplyDefinition(table, ActionTableDefinition(info.table));
        // Each action table is a detail of cdsMembers keyed by MemberID, so it shows only the
        // current member's lines.
        table.SetMasterSource(&cdsMembers, QStringLiteral("MemberID"));
        table.AfterInsert = [this](TClientDataSet &ds) { ActionLineAfterInsert(ds); };
        // info is captured by copy, so each table's post rule keeps its own id form and target
        // field after the loop ends.
        table.BeforePost = [this, info](TClientDataSet &ds) { ActionLineBeforePost(ds, info); };
        table.OnCalcFields = [this](TClientDataSet &ds) {
            CalcDataSet = &ds;
            CalcTheDataSet();
        };
    }

    // These six assignments replace the shared display rule that the loop just set; they must come
    // after the loop or it would overwrite them.
    cdsZAQ.OnCalcFields = [this](TClientDataSet &ds) { cdsZAQCalcFields(ds); };
    cdsEzYav.OnCalcFields = [this](TClientDataSet &ds) { cdsEzYavCalcFields(ds); };
    cdsQWT.OnCalcFields = [this](TClientDataSet &ds) { cdsQWTCalcFields(ds); };
    cdsYavPeruz.OnCalcFields = [this](TClientDataSet &ds) { cdsYavPeruzCalcFields(ds); };
    cdsGYV.OnCalcFields = [this](TClientDataSet &ds) { cdsGYVCalcFields(ds); };
    cdsZWY.OnCalcFields = [this](TClientDataSet &ds) { cdsZWYCalcFields(ds); };

    ApplyDefinition(cdsReadOut, ReadOutDefinition());
    cdsReadOut.OnCalcFields = [this](TClientDataSet &ds) { cdsReadOutCalcFields(ds); };
    ApplyDefinition(cdsBusMonitor, BusMonitorDefinition());
    ApplyDefinition(cdsReadBusMonitor, ReadBusMonitorDefinition());

    bindScreenTables();

    // Runs last, so the state reset happens once every table is defined and bound.
    DataModuleCreate();
}

TDataModuleDVS::~TDataModuleDVS()
{
    DataModuleDestroy();
}

void TDataModuleDVS::declareMemberCursors()
{
    using FT = FieldType;
    // The look-up cursor read by every display rule to turn a member id into group, address and
    // name.
    cdsGetMemberData.SetName(QStringLiteral("cdsGetMemberData"));
    cdsGetMemberData.AddField(QStringLiteral("MemberID"), FT::String, 20);
    cdsGetMemberData.AddField(QStringLiteral("Group"), FT::SmallInt);
    cdsGetMemberData.AddField(QStringLiteral("Address"), FT::Integer);
    cdsGetMemberData.AddField(QStringLiteral("Name"), FT::String, 100);
    cdsGetMemberData.AddField(QStringLiteral("On_Off"), FT::Boolean);
    cdsGetMemberData.AddField(QStringLiteral("Version"), FT::String, 20);

    cdsIncoming.SetName(QStringLiteral("cdsIncoming"));
    cdsIncoming.AddField(QStringLiteral("MemberID"), FT::String, 20);
    cdsIncoming.AddField(QStringLiteral("Live"), FT::Integer);
    cdsIncoming.AddField(QStringLiteral("Group"), FT::SmallInt);
    cdsIncoming.AddField(QStringLiteral("Address"), FT::Integer);
    cdsIncoming.AddField(QStringLiteral("Name"), FT::String, 100);
    cdsIncoming.AddField(QStringLiteral("On_Off"), FT::Boolean);

    cdsMTLookup1.SetName(QStringLiteral("cdsMTLookup1"));
    cdsMTLookup1.AddField(QStringLiteral("MemberID"), FT::String, 20);
    cdsMTLookup1.AddField(QStringLiteral("Group"), FT::Integer);
    cdsMTLookup1.AddField(QStringLiteral("Address"), FT::Integer);
    cdsMTLookup1.AddField(QStringLiteral("Name"), FT::String, 100);
    cdsMTLookup1.AddField(QStringLiteral("On_Off"), FT::Boolean);

    // Declares no field: presents every stored member column.
    cdsInsertData.SetName(QStringLiteral("cdsInsertData"));
}

void TDataModuleDVS::DataModuleCreate()
{
    // Starts with no member file named and the tables marked closed.
    cdsMembers.SetFileName(QString());
    MembersAreUpdated = true;
    DataSetsOpen = false;
    TouchMobAAIDInt = 1;
    NavigationList.clear();
    NavigationListCount.clear();
}

void TDataModuleDVS::DataModuleDestroy()
{
    NavigationList.clear();
    NavigationListCount.clear();
}

TClientDataSet *TDataModuleDVS::ActionTable(const QString &name) const
{
    // Names compare case-insensitively and the first match in table order wins; an unknown name
    // gives nullptr.
    for (TClientDataSet *t : m_actionTables) {
        if (t->Name().compare(name, Qt::CaseInsensitive) == 0)
            return t;
    }
    return nullptr;
}

void TDataModuleDVS::cdsMembersBeforePost(TClientDataSet &DataSet)
{
    CodeSite::Send(QStringLiteral("BeforePost cdsMembers"));
    const int group = DataSet.FieldByName(QStringLiteral("Group")).AsInteger();
    // A group of 16 or an address of 256 raises a GeneralError to the caller of the post.
    if (group < 0 || group > 15)
        throw GeneralError(QStringLiteral("Group not in 0..15"));
    const int address = DataSet.FieldByName(QStringLiteral("Address")).AsInteger();
    if (address < 0 || address > 255)
        throw GeneralError(QStringLiteral("Address not in 0..255"));
}

void TDataModuleDVS::cdsMembersCalcFields(TClientDataSet &DataSet)
{
    // While the look-up cursor is closed the screen fields are left as they are.
    if (!cdsGetMemberData.Active())
        return;
    TField &address = DataSet.FieldByName(QStringLiteral("ScreenAddress"));
    TField &group = DataSet.FieldByName(QStringLiteral("ScreenGroup"));
    TField &name = DataSet.FieldByName(QStringLiteral("ScreenName"));
    const QString screenId = DataSet.FieldByName(QStringLiteral("ScreenID")).AsString();
    // An empty ScreenID, or one that matches no member, falls through to zeros and an empty name.
    if (!screenId.isEmpty() && cdsGetMemberData.Locate(QStringLiteral("MemberID"), screenId)) {
        address.SetAsInteger(cdsGetMemberData.FieldByName(QStringLiteral("Address")).AsInteger());
        group.SetAsInteger(cdsGetMemberData.FieldByName(QStringLiteral("Group")).AsInteger());
        name.SetAsString(cdsGetMemberData.FieldByName(QStringLiteral("Name")).AsString());
        return;
    }
    address.SetAsInteger(0);
    group.SetAsInteger(0);
    name.SetAsString(QString());
}

void TDataModuleDVS::ActionLineAfterInsert(TClientDataSet &DataSet)
{
    // A new line belongs to the current member; with the member table closed or empty the id stays
    // empty.
    const QString memberId = cdsMembers.Active() && !cdsMembers.IsEmpty()
        ? cdsMembers.FieldByName(QStringLiteral("MemberID")).AsString()
        : QString();
    DataSet.FieldByName(QStringLiteral("MemberID")).SetAsString(memberId);
}

void TDataModuleDVS::ActionLineBeforePost(TClientDataSet &DataSet, const ActionTableInfo &info)
{
    // The id comes from the master row, the member whose lines the table shows.
    int group = 0;
    int address = 0;
    if (cdsMembers.Active() && !cdsMembers.IsEmpty()) {
        group = cdsMembers.FieldByName(QStringLiteral("Group")).AsInteger();
        address = cdsMembers.FieldByName(QStringLiteral("Address")).AsInteger();
    }
    // Group and address give the base, e.g. group 3 and address 12 give 312.
    int moduleId = group * 100 + address;
    // In the switch/register form, Switch 2 and Register 3 add (2-1)*5 + 3 + 1 = 9, so 312 becomes
    // 321; otherwise ActionNr 7 makes it 319.
    if (info.switchRegisterForm) {
        moduleId += (DataSet.FieldByName(QStringLiteral("Switch")).AsInteger() - 1) * 5
            + DataSet.FieldByName(QStringLiteral("Register")).AsInteger() + 1;
    } else {
        moduleId += DataSet.FieldByName(QStringLiteral("ActionNr")).AsInteger();
    }
    TField &field = DataSet.FieldByName(info.moduleIdField);
    // The target field may hold the id as text or as a number, as the table's info says.
    if (info.moduleIdIsText)
        field.SetAsString(QString::number(moduleId));
    else
        field.SetAsInteger(moduleId);
}

void TDataModuleDVS::cdsQUVBeforePost(TClientDataSet &DataSet)
{
    // Looks the info up by table name on each post, so it follows the same rules the constructor
    // binds.
    ActionLineBeforePost(DataSet, ActionTableInfoOf(QStringLiteral("cdsQUV")));
}

void TDataModuleDVS::cdsQUVCalcFields(TClientDataSet &DataSet)
{
    CalcDataSet = &DataSet;
    CalcTheDataSet();
}

void TDataModuleDVS::CalcTheDataSet(ClosedLookup closed)
{
    // CalcDataSet must point at the row's table before this runs; each OnCalcFields closure sets
    // it just before the call.
    TClientDataSet &ds = *CalcDataSet;
    TField &aad = ds.FieldByName(QStringLiteral("Aad"));
    TField &agr = ds.FieldByName(QStringLiteral("Agr"));
    TField &aname = ds.FieldByName(QStringLiteral("AName"));
    const QString actionId = ds.FieldByName(QStringLiteral("ActionID")).AsString();

    // With the cursor closed and Skip the display fields are left untouched; with Raise the Locate
    // still runs, so the closed-table error reaches the caller.
    if (actionId.isEmpty()) {
        aad.SetAsInteger(0);
        agr.SetAsInteger(0);
        aname.SetAsString(QString());
    } else if (cdsGetMemberData.Active() || closed == ClosedLookup::Raise) {
        // The look-up cursor moves; the member table and the action tables never do.
        if (cdsGetMemberData.Locate(QStringLiteral("MemberID"), actionId)) {
            aad.SetAsInteger(cdsGetMemberData.FieldByName(QStringLiteral("Address")).AsInteger());
            agr.SetAsInteger(cdsGetMemberData.FieldByName(QStringLiteral("Group")).AsInteger());
            aname.SetAsString(cdsGetMemberData.FieldByName(QStringLiteral("Name")).AsString());
        } else {
            // Only the name is set here; address and group keep whatever they held.
            aname.SetAsString(QStringLiteral("Undefined Member"));
        }
    }
    // Literal ids override whatever the look-up set, including "Undefined Member".
    if (actionId == kDataW || actionId == kMiscW) {
        aad.SetAsInteger(ds.FieldByName(QStringLiteral("DataAd")).AsInteger());
        agr.SetAsInteger(ds.FieldByName(QStringLiteral("DataGr")).AsInteger());
        aname.SetAsString(ds.FieldByName(QStringLiteral("DataName")).AsString());
    }

    // Function holds its code in steps of 16, so 48 shows catalogue entry 3; 0, or no catalogue
    // loaded, gives empty text.
    const int function = ds.FieldByName(QStringLiteral("Function")).AsInteger();
    TField &afct = ds.FieldByName(QStringLiteral("Afct"));
    // Outside 0..255 there is no function name: the catalogue gives an empty text.
    afct.SetAsString(function == 0 || !dmCStuff ? QString() : dmCStuff->FunctionList[function / 16]);
}

void TDataModuleDVS::cdsReadOutCalcFields(TClientDataSet &DataSet)
{
    const int lsb1 = DataSet.FieldByName(QStringLiteral("LSB1")).AsInteger();
    const int msb = DataSet.FieldByName(QStringLiteral("MSB")).AsInteger();

    // On when the high bit of LSB1 is set or MSB is nonzero.
    DataSet.FieldByName(QStringLiteral("On_Off")).SetAsBoolean(lsb1 >= 0x80 || msb > 0);

    // The high bit is stripped before decoding, e.g. 0x82 gives code 0x02 and so flank 1.
    const int code = lsb1 >= 0x80 ? lsb1 - 0x80 : lsb1;
    // Codes not listed pass through unchanged, e.g. 0x10 stays 16.
    int flank = code;
    switch (code) {
    case 0x01: flank = 0; break;
    case 0x02: flank = 1; break;
    case 0x03: flank = 2; break;
    case 0x04: flank = 3; break;
    case 0x08: flank = 4; break;
    case 0x20: flank = 5; break;
    case 0x40: flank = 9; break;
    case 0x44: flank = 10; break;
    default: break;
    }
    DataSet.FieldByName(QStringLiteral("Flank")).SetAsInteger(flank);

    // Takes the upper four bits of MSB as the function f and leaves the lower four as the group:
    // MSB 0x53 takes 0x40 (f 4) and 0x10 (f 5), leaving group 3.
    int f = 0;
    int m = msb;
    for (int bit = 0x80, weight = 8; bit >= 0x10; bit >>= 1, weight >>= 1) {
        if (m >= bit) {
            m -= bit;
            f += weight;
        }
    }
    // Stored times 16, matching the steps CalcTheDataSet divides by; f itself indexes the
    // catalogue, and 0 shows "-".
    DataSet.FieldByName(QStringLiteral("Function")).SetAsInteger(f * 16);
    DataSet.FieldByName(QStringLiteral("Group")).SetAsInteger(m);
    DataSet.FieldByName(QStringLiteral("AFct"))
        .SetAsString(f == 0 ? QStringLiteral("-") : (dmCStuff ? dmCStuff->FunctionList[f] : QString()));
}

void TDataModuleDVS::SetDataSnapLink(std::unique_ptr<TProjectServerLink> link)
{
    // Move assignment destroys any link installed earlier.
    m_dataSnapLink = std::move(link);
}

namespace {

TProjectServerLink &installed(TProjectServerLink *link)
{
    // Every project-server call goes through here, so a missing link always raises instead of
    // being dereferenced.
    if (!link)
        throw GeneralError(QStringLiteral("The project data module has no project server link"));
    return *link;
}

} // namespace

bool TDataModuleDVS::ConnectToDataSnap(bool TCPIP, bool TryOpen)
{
    return installed(m_dataSnapLink.get()).ConnectToDataSnap(TCPIP, TryOpen);
}

void TDataModuleDVS::DataSnapServerProjectGET(const QString &ProjectID)
{
    installed(m_dataSnapLink.get()).DataSnapServerProjectGET(ProjectID);
}

void TDataModuleDVS::DataSnapServerProjectPUT(const QString &ProjectID)
{
    installed(m_dataSnapLink.get()).DataSnapServerProjectPUT(ProjectID);
}

bool TDataModuleDVS::IsDataSetComplete()
{
    // SelDataSet must point at a table before the call; the LED callbacks are optional and skipped
    // when unset.
    if (SelDataSet->IsEmpty()) {
        if (LedDataSetEventOn)
            LedDataSetEventOn();
        if (dmCStuff) {
            dmCStuff->AddLogList(SelDataSet->Name() + QLatin1String(" - ") + dmCStuff->SelectedMember
                                 + QLatin1String(": DataSet niet compleet!"));
        }
        return false;
    }
    if (LedDataSetEventOff)
        LedDataSetEventOff();
    return true;
}

int TDataModuleDVS::GetVersionNr()
{
    // 0 when there is no current member.
    if (!cdsMembers.Active() || cdsMembers.IsEmpty())
        return 0;
    const QString version = cdsMembers.FieldByName(QStringLiteral("Version")).AsString();
    const int memberType = cdsMembers.FieldByName(QStringLiteral("MemberType")).AsInteger();
    // The marker depends on the member type: type 120 with "X_14" gives 14, type 250 with "X_1.07"
    // gives 7.
    const QString marker = memberType < 200 ? QStringLiteral("_") : QStringLiteral("_1.");
    const qsizetype at = version.indexOf(marker);
    // Only the first occurrence of the marker counts.
    if (at < 0)
        return 0;
    // The rest of the text must be a whole number, so "X_14b" gives 0.
    return decimalOrZero(QStringView(version).sliced(at + marker.size()));
}

int TDataModuleDVS::GetActionVersionNr(const QString &SelVersion)
{
    // The first underscore counts: "A_3" gives 3, and text without one gives 0.
    const qsizetype at = SelVersion.indexOf(QLatin1Char('_'));
    return at < 0 ? 0 : decimalOrZero(QStringView(SelVersion).sliced(at + 1));
}
