// The display rules of the action tables whose lines need more than the shared rule: push-pulse
// and pulse-counter inputs, pause and timer lines of relays, the clock's "****" function.

#include "data/DataMod.h"

#include "data/DVC_CStuff.h"

namespace {

// Takes the field name as Latin-1 text so that each rule can pass a plain literal.
TField &field(TClientDataSet &ds, const char *name)
{
    return ds.FieldByName(QLatin1String(name));
}

QString actionIdOf(TClientDataSet &ds)
{
    return field(ds, "ActionID").AsString();
}

bool isLiteralDataId(const QString &id)
{
    return id == QLatin1String("DATAW") || id == QLatin1String("MISCW");
}

// A prefix match, so "PushPulse2" counts as well.
bool isPushPulseId(const QString &id)
{
    return id.startsWith(QLatin1String("PushPulse"));
}

void showLiteralData(TClientDataSet &ds)
{
    field(ds, "Agr").SetAsInteger(field(ds, "DataGr").AsInteger());
    field(ds, "Aad").SetAsInteger(field(ds, "DataAd").AsInteger());
    field(ds, "AName").SetAsString(field(ds, "DataName").AsString());
}

void clearDisplay(TClientDataSet &ds)
{
    field(ds, "Aad").SetAsInteger(0);
    field(ds, "Agr").SetAsInteger(0);
    field(ds, "AName").SetAsString(QString());
}

// A pulse counter shows no member: address and group are 0, the name is fixed, and the caller's
// dashes replace the flank name.
void showPulseCounter(TClientDataSet &ds, const char *flankField, const QString &flankText)
{
    field(ds, "Aad").SetAsInteger(0);
    field(ds, "Agr").SetAsInteger(0);
    field(ds, "AName").SetAsString(QStringLiteral("Pulsteller"));
    field(ds, flankField).SetAsString(flankText);
}

// The look-up cursor moves; the member table and the action tables never do.
void showMember(TClientDataSet &ds, TClientDataSet &members)
{
    if (!members.Active())
        return;
    if (members.Locate(QStringLiteral("MemberID"), actionIdOf(ds))) {
        field(ds, "Agr").SetAsInteger(members.FieldByName(QStringLiteral("Group")).AsInteger());
        field(ds, "Aad").SetAsInteger(members.FieldByName(QStringLiteral("Address")).AsInteger());
        field(ds, "AName").SetAsString(members.FieldByName(QStringLiteral("Name")).AsString());
    } else {
        field(ds, "AName").SetAsString(QStringLiteral("Undefined Member"));
    }
}

// A flank code without a name leaves the field empty.
void showFlank(TClientDataSet &ds, const char *flankField)
{
    // The flank catalogue has entries 0 to 10; with no catalogue loaded the field is left as it
    // was.
    const int flank = field(ds, "Flank").AsInteger();
    if (flank >= 0 && flank <= 10 && dmCStuff)
        field(ds, flankField).SetAsString(dmCStuff->FlankList[flank]);
}

void showFunction(TClientDataSet &ds)
{
    const int function = field(ds, "Function").AsInteger();
    // Codes step by 16, so 80 shows entry 5; 0 and values above 255 show empty text.
    const bool named = function > 0 && function <= 255 && dmCStuff;
    field(ds, "Afct").SetAsString(named ? dmCStuff->FunctionList[function / 16] : QString());
}

// Digits only; anything else in a pause or timer id shows as 0.
int digitsOrZero(QStringView text)
{
    // Unlike toInt alone, a sign or a blank makes the whole text count as 0.
    if (text.isEmpty())
        return 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Relay-style lines: PAUZE<unit digit><amount> is an internal pause, RELTIM<amount> a timer value.
void showPauseOrTimer(TClientDataSet &ds, int secondsUnit, bool timers)
{
    const QString id = actionIdOf(ds);
    // "PAUZE130" gives unit 1 and amount 30; with secondsUnit 1 it shows "Internal Pauze: 30 sec",
    // and a bare "PAUZE" gives 0 and 0.
    if (id.startsWith(QLatin1String("PAUZE"))) {
        const int amount = digitsOrZero(QStringView(id).mid(6));
        const int unit = digitsOrZero(QStringView(id).mid(5, 1));
        field(ds, "Aad").SetAsInteger(amount);
        field(ds, "Agr").SetAsInteger(unit);
        field(ds, "AName").SetAsString(QLatin1String("Internal Pauze: ") + QString::number(amount)
                                       + (unit == secondsUnit ? QLatin1String(" sec") : QLatin1String(" min")));
    } else if (timers && id.startsWith(QLatin1String("RELTIM"))) {
        const int amount = digitsOrZero(QStringView(id).mid(6));
        field(ds, "Aad").SetAsInteger(amount);
        field(ds, "Agr").SetAsInteger(0);
        field(ds, "AName").SetAsString(QLatin1String("Timer Value: ") + QString::number(amount));
    }
}

} // namespace

void TDataModuleDVS::cdsZAQCalcFields(TClientDataSet &DataSet)
{
    const QString id = actionIdOf(DataSet);
    if (!id.isEmpty()) {
        if (isPushPulseId(id) || isLiteralDataId(id))
            showLiteralData(DataSet);
        else
            showMember(DataSet, cdsGetMemberData);
        showFlank(DataSet, "AFlank");
        // Flank 5 replaces the member or literal display that was just set.
        if (field(DataSet, "Flank").AsInteger() == 5)
            showPulseCounter(DataSet, "AFlank", QStringLiteral("----"));
    }
    // A push-pulse line shows its data even as a pulse counter.
    if (isPushPulseId(id))
        showLiteralData(DataSet);
    showFunction(DataSet);
}

void TDataModuleDVS::cdsEzYavCalcFields(TClientDataSet &DataSet)
{
    const QString id = actionIdOf(DataSet);
    if (!id.isEmpty()) {
        showMember(DataSet, cdsGetMemberData);
        showFlank(DataSet, "Aflank");
    } else if (field(DataSet, "Flank").AsInteger() == 5) {
        showPulseCounter(DataSet, "Aflank", QStringLiteral("---"));
    } else {
        clearDisplay(DataSet);
    }
    // Runs after the branch above, so a literal id shows its own data even though the look-up gave
    // "Undefined Member".
    if (isPushPulseId(id) || isLiteralDataId(id))
        showLiteralData(DataSet);
    showFunction(DataSet);
}

void TDataModuleDVS::cdsQWTCalcFields(TClientDataSet &DataSet)
{
    if (!actionIdOf(DataSet).isEmpty())
        showMember(DataSet, cdsGetMemberData);
    else
        clearDisplay(DataSet);
    // Shows the relay's action number counted from 43, e.g. ActionNr 43 shows 1.
    field(DataSet, "AActionNr").SetAsInteger(field(DataSet, "ActionNr").AsInteger() - 42);
    showPauseOrTimer(DataSet, 1, true);
    if (isLiteralDataId(actionIdOf(DataSet)))
        showLiteralData(DataSet);
    showFunction(DataSet);
}

void TDataModuleDVS::cdsYavPeruzCalcFields(TClientDataSet &DataSet)
{
    if (!actionIdOf(DataSet).isEmpty())
        showMember(DataSet, cdsGetMemberData);
    else
        clearDisplay(DataSet);
    // Counted from 66 here, e.g. ActionNr 66 shows 1.
    field(DataSet, "AActionNr").SetAsInteger(field(DataSet, "ActionNr").AsInteger() - 65);
    // The old logic modules count their pauses in seconds under unit 8 and have no timer lines.
    showPauseOrTimer(DataSet, 8, false);
    if (isLiteralDataId(actionIdOf(DataSet)))
        showLiteralData(DataSet);
    showFunction(DataSet);
}

void TDataModuleDVS::cdsGYVCalcFields(TClientDataSet &DataSet)
{
    if (!actionIdOf(DataSet).isEmpty())
        showMember(DataSet, cdsGetMemberData);
    else
        clearDisplay(DataSet);
    if (isLiteralDataId(actionIdOf(DataSet)))
        showLiteralData(DataSet);
    showFunction(DataSet);
    // Must follow showFunction, which would otherwise leave code 17 showing catalogue entry 1.
    if (field(DataSet, "Function").AsInteger() == 17)
        field(DataSet, "Afct").SetAsString(QStringLiteral("****"));
}

void TDataModuleDVS::cdsZWYCalcFields(TClientDataSet &DataSet)
{
    const QString id = actionIdOf(DataSet);
    if (!id.isEmpty()) {
        // Here a push-pulse id has no special case and is looked up as a member.
        if (isLiteralDataId(id))
            showLiteralData(DataSet);
        else
            showMember(DataSet, cdsGetMemberData);
        showFlank(DataSet, "AFlank");
    } else {
        clearDisplay(DataSet);
    }
    showFunction(DataSet);
}
