// The main window's keypad read-out and decoding, code list, and the programming, erasing and
// printing of codes.

#include <algorithm>
#include <exception>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "app/AppSeams.h"
#include "app/BusMonitorModel.h"
#include "app/KeypadLines.h"
#include "app/KeypadSlots.h"
#include "app/ListItemDelegate.h"
#include "app/uMainForm.h"
#include "app/UserPickFilter.h"
#include "bus/DVC_BusConnection.h"
#include "platform/CodeSiteObject.h"
#include "data/DataMod.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/uOpenDataSets.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/SaveFile.h"

namespace {

constexpr int kBusyMax = 600;
constexpr int kSilentTicks = 3;
constexpr int kFewestAnswers = 10;
constexpr int kReadOutFunction = 9;
constexpr int kReadOutRequest = 17;
// The system's print command; the print list's path is its one file argument, after "--" so
// that a path beginning with "-" is never taken for an option.
const QString kPrintCommand = QStringLiteral("lp");

const QString kLinkNotOk = QStringLiteral("De verbinding is niet in orde. De gegevens kunnen niet verstuurd worden");
const QString kSilentModule = QStringLiteral("De geselecteerde module antwoordt niet. Kijk instellingen na.");

TClientDataSet &keypadTable()
{
    return DataModuleDVS->cdsQUV;
}

QString errorText(const std::exception &e)
{
    if (const auto *dv = dynamic_cast<const DvError *>(&e))
        return dv->message();
    return QString::fromLocal8Bit(e.what());
}

void logLine(const QString &text)
{
    if (dmCStuff)
        dmCStuff->AddLogList(text);
}

bool busConnected()
{
    return dmBusConnection && dmBusConnection->Connected();
}

} // namespace

void TMainForm::connectCodeHandlers()
{
    lbCodes->setItemDelegate(new ListItemDelegate(ListItemDelegate::CodeList, lbCodes));
    m_codesPick = new UserPickFilter(lbCodes);
    connect(lbCodes, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && m_codesPick->UserIsPicking())
            guarded("lbCodesChange", [this] { lbCodesChange(); }, true);
    });
    connect(edCode, &QLineEdit::textEdited, this, [this] { guarded("Edit2Typing", [this] { Edit2Typing(); }, true); });
    connect(btnSaveCode, &QPushButton::clicked, this,
            [this] { guarded("btnSaveCodeClick", [this] { btnSaveCodeClick(); }, true); });
    connect(btnEraseCode, &QPushButton::clicked, this,
            [this] { guarded("btnEraseCodeClick", [this] { btnEraseCodeClick(); }, true); });
    connect(btnPrint, &QToolButton::clicked, this,
            [this] { guarded("btnPrintClick", [this] { btnPrintClick(); }, true); });
    connect(TimerRO, &QTimer::timeout, this, [this] { guarded("TimerROTimer", [this] { TimerROTimer(); }); });
}

QString TMainForm::currentMemberID() const
{
    const TClientDataSet &members = DataModuleDVS->cdsMembers;
    if (!members.Active() || members.IsEmpty())
        return QString();
    return members.FieldByName(QStringLiteral("MemberID")).AsString();
}

// --- Read-out ----------------------------------------------------------------------------------

void TMainForm::ReadOutModule()
{
    btnRefresh->setEnabled(false);
    Busy->setMaximum(kBusyMax);
    Busy->setValue(0);
    DetectCounter = 0;
    TimerRO->start();

    m_monitorModel->Clear();
    ClearTheEdits();
    loCodeSettings->setEnabled(false);
    {
        const QSignalBlocker blocker(lbCodes);
        lbCodes->clear();
    }
    m_codesMemberID.clear();

    lblTryToConnect->setText(QStringLiteral("Module uitlezen. Even geduld..."));
    loMain->setEnabled(false);
    panTryToConnect->show();
    panTryToConnect->raise();
    // Drawn now, without handling pending input: a click must not start a second read-out here.
    panTryToConnect->repaint();

    TClientDataSet &readOut = DataModuleDVS->cdsReadOut;
    if (readOut.Active())
        readOut.EmptyDataSet();
    else
        readOut.CreateDataSet();

    ReadCount = 0;
    DownloadByte = 0;
    DownloadMax = KeypadSlots::DumpSize - 1;
    ReadItOut = true;
    m_readOutMemberID = currentMemberID();
    if (dmBusConnection)
        dmBusConnection->SendDS(kReadOutRequest, true);
}

void TMainForm::ReadOutCollector(quint8 LSB, quint8 MSB)
{
    if (!ReadItOut || MSB >> 4 != kReadOutFunction)
        return;
    // Telegrams of any module count: the bus gives no other sign of which module answers.
    ++ReadCount;
    Busy->setValue(std::min(ReadCount, Busy->maximum()));
    // Each byte comes in a telegram of its own followed by a filler.
    if (ReadCount % 2 == 0)
        return;
    ++DownloadByte;
    TClientDataSet &readOut = DataModuleDVS->cdsReadOut;
    readOut.Append();
    readOut.FieldByName(QStringLiteral("LSB")).SetAsInteger(LSB);
    readOut.Post();
    if (DownloadByte != DownloadMax + 1)
        return;

    ReadItOut = false;
    if (currentMemberID() != m_readOutMemberID) {
        // The user went to another module meanwhile: this dump must not land in its lines.
        CodeSite::Send(QStringLiteral("Uitlezing van ") + m_readOutMemberID + QStringLiteral(" verworpen"));
        restoreAfterReadOut();
        return;
    }
    try {
        StartCompare();
    } catch (const std::exception &e) {
        restoreAfterReadOut();
        logLine(QStringLiteral("StartCompare: ") + errorText(e));
        AppSeams::ShowMessage(this, errorText(e));
    }
}

void TMainForm::restoreAfterReadOut()
{
    TimerRO->stop();
    ReadItOut = false;
    loMain->setEnabled(true);
    panTryToConnect->hide();
    btnRefresh->setEnabled(true);
    repaint();
}

void TMainForm::TimerROTimer()
{
    ++DetectCounter;
    if (DetectCounter < kSilentTicks)
        return;
    TimerRO->stop();
    if (ReadCount >= kFewestAnswers)
        return;
    AppSeams::ShowMessage(this, kSilentModule);
    panTryToConnect->hide();
    loMain->setEnabled(true);
    repaint();
}

void TMainForm::endReadOutWithoutLink()
{
    if (!ReadItOut)
        return;
    // What a new link brings would land at the wrong bytes of the dump, so the collector stops
    // here, and "Laad codes" can start a whole read-out once the link is back.
    const bool overlayWaiting = !panTryToConnect->isHidden();
    restoreAfterReadOut();
    if (overlayWaiting)
        AppSeams::ShowMessage(this, kSilentModule);
}

void TMainForm::StartCompare()
{
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    VerNr = KeypadSlots::VersionNr(members.FieldByName(QStringLiteral("Version")).AsString());

    TClientDataSet &quv = keypadTable();
    TOpenDataSets::QUVOpen();
    if (!quv.Active())
        throw TableError(QStringLiteral("cdsQUV: the keypad table could not be opened"));
    DataModuleDVS->SelDataSet = &quv;

    TClientDataSet &readOut = DataModuleDVS->cdsReadOut;
    readOut.SetFiltered(false);
    std::vector<quint8> dump;
    dump.reserve(KeypadSlots::DumpSize);
    for (readOut.First(); !readOut.Eof() && dump.size() < KeypadSlots::DumpSize; readOut.Next())
        dump.push_back(static_cast<quint8>(readOut.FieldByName(QStringLiteral("LSB")).AsInteger()));
    if (dump.size() != KeypadSlots::DumpSize)
        throw GeneralError(QStringLiteral("Read-out incomplete: %1 bytes").arg(dump.size()));

    KeypadLines(quv).Decode(dump, VerNr);

    loMain->setEnabled(true);
    panTryToConnect->hide();
    repaint();

    lbCodes->setEnabled(true);
    m_codesMemberID = currentMemberID();
    SetCodeNames();
    btnPrint->setEnabled(true);
    btnRefresh->setEnabled(true);
}

QString TMainForm::ReadOutCode(int a, int b) const
{
    return KeypadSlots::ReadOutCode(a, b);
}

// --- Code list ---------------------------------------------------------------------------------

void TMainForm::SetCodeActionNr()
{
    const int row = lbCodes->currentRow();
    if (row < 0)
        throw GeneralError(QStringLiteral("lbCodes: no code is selected"));
    CodeActionNr = KeypadSlots::CodeLineNr(VerNr, row + 1);
    SelectedCode = row;
    KeypadLines(keypadTable()).NarrowToSlot(CodeActionNr);
}

void TMainForm::SetCodeNames()
{
    const QSignalBlocker blocker(lbCodes);
    lbCodes->setUpdatesEnabled(false);
    lbCodes->clear();
    const auto finish = [this] {
        if (SelectedCode < lbCodes->count())
            lbCodes->setCurrentRow(SelectedCode);
        lbCodes->setUpdatesEnabled(true);
    };
    try {
        const QStringList names = KeypadLines(keypadTable()).SlotNames(VerNr);
        const QPixmap key = imgKey->pixmap();
        for (int i = 0; i < names.size(); ++i) {
            const QString number = QString::number(i + 1);
            auto *item = new QListWidgetItem(names[i]);
            item->setData(ListItemDelegate::DetailRole, QStringLiteral("Code ") + number);
            item->setData(PrintableRole, QStringLiteral("Code ") + number + QStringLiteral(" - ") + names[i]);
            item->setData(Qt::DecorationRole, key);
            lbCodes->addItem(item);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

bool TMainForm::codeListIsCurrent()
{
    if (!m_codesMemberID.isEmpty() && m_codesMemberID == currentMemberID())
        return true;
    // Another module was picked while the bus was down, or the module list was rebuilt: the
    // slots shown belong to no module that programming would reach.
    {
        const QSignalBlocker blocker(lbCodes);
        lbCodes->clear();
    }
    m_codesMemberID.clear();
    ClearTheEdits();
    loCodeSettings->setEnabled(false);
    AppSeams::ShowMessage(this, QStringLiteral("De codes horen bij een andere module. Laad eerst de codes van "
                                               "de geselecteerde module."));
    return false;
}

void TMainForm::LoadCodes()
{
    if (!codeListIsCurrent())
        return;
    SetCodeActionNr();
    KeypadLines lines(keypadTable());
    showHeldCode(lines.DataNameAt(CodeActionNr));
    edCodeName->setText(lines.DataNameAt(CodeActionNr + 1));
    loCodeSettings->setEnabled(true);
}

void TMainForm::LoadACode()
{
    if (!busConnected()) {
        AppSeams::ShowMessage(this, QStringLiteral("Geen verbinding met de bus. Geen instellingen mogelijk\r RUdez-Error 006"));
        logLine(QStringLiteral("RUdez-Error 006"));
        return;
    }
    try {
        if (!codeListIsCurrent())
            return;
        SetCodeActionNr();
        KeypadLines lines(keypadTable());
        showHeldCode(lines.DataNameAt(CodeActionNr));
        edCodeName->setText(lines.DataNameAt(CodeActionNr + 1));
        edCodeName->setFocus();
        btnPrint->setEnabled(true);
    } catch (const std::exception &) {
        AppSeams::ShowMessage(this, QStringLiteral("Fout bij het laden"));
    }
}

void TMainForm::showHeldCode(const QString &code)
{
    const bool fits = code.size() <= edCode->maxLength();
    m_heldCode = fits ? QString() : code;
    edCode->setText(fits ? code : QString());
    updateHeldCodeHint();
}

void TMainForm::updateHeldCodeHint()
{
    if (m_heldCode.isEmpty()) {
        edCode->setPlaceholderText(QString());
        edCode->setToolTip(QString());
        return;
    }
    const QChar mask(edCode->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edCode));
    edCode->setPlaceholderText(edCode->echoMode() == QLineEdit::Normal ? m_heldCode
                                                                       : QString(m_heldCode.size(), mask));
    edCode->setToolTip(QStringLiteral("De module bewaart hier een code van %1 tekens. Geef een nieuwe code "
                                      "van 4 getallen in.")
                           .arg(m_heldCode.size()));
}

void TMainForm::lbCodesChange()
{
    LoadCodes();
    edCodeName->setFocus();
}

void TMainForm::lbCodesClick()
{
    LoadACode();
}

// --- Programming, erasing and printing ---------------------------------------------------------

bool TMainForm::CheckValidCode(const QString &code)
{
    VerNr = KeypadSlots::VersionNr(DataModuleDVS->cdsMembers.FieldByName(QStringLiteral("Version")).AsString());
    return !KeypadLines(keypadTable()).CodeHeldByOtherSlot(code, lbCodes->currentRow() + 1, VerNr);
}

void TMainForm::Edit2Typing()
{
    const qsizetype length = edCode->text().size();
    if (length == 4 || length == 0)
        ProgramCode();
}

void TMainForm::tellLinkNotOk()
{
    AppSeams::ShowMessage(this, kLinkNotOk);
}

void TMainForm::showCodeChanged(const QString &heading)
{
    lblpanProgrammed->setText(heading);
    panProgrammed->show();
    panProgrammed->raise();
    timerProgrammed->start();
}

void TMainForm::ProgramCode()
{
    if (lbCodes->currentRow() < 0)
        return;
    try {
        const QString code = edCode->text();
        if (!CheckValidCode(code)) {
            AppSeams::ShowMessage(this, QStringLiteral("Code is ongeldig / bestaat reeds"));
            return;
        }
        if (!IsStrANumber(code)) {
            AppSeams::ShowMessage(this, QStringLiteral("Code is ongeldig"));
            return;
        }
        if (code.size() != 4) {
            AppSeams::ShowMessage(this, QStringLiteral("De code is niet volledig"));
            return;
        }
        if (!codeListIsCurrent())
            return;
        // Nothing changes until the module has the code: the table and the panel would
        // otherwise report a code the keypad does not know.
        if (!busConnected()) {
            tellLinkNotOk();
            return;
        }
        m_monitorModel->Clear();
        quint8 first = 0;
        quint8 second = 0;
        KeypadSlots::PackCode(code, first, second);
        SetCodeActionNr();
        KeypadLines lines(keypadTable());
        if (!lines.HasSlot(CodeActionNr))
            throw GeneralError(QStringLiteral("cdsQUV: the lines of code %1 are missing").arg(SelectedCode + 1));
        if (!dmBusConnection->SendDataSetDetailACT(first, second, CodeActionNr)) {
            tellLinkNotOk();
            return;
        }
        lines.WriteLine(CodeActionNr, KeypadLines::DataW, code);
        lines.WriteLine(CodeActionNr + 1, KeypadLines::DataW, edCodeName->text());
        m_heldCode.clear();
        updateHeldCodeHint();
        showCodeChanged(QStringLiteral("Code ") + QString::number(SelectedCode + 1) + QStringLiteral(" aangepast"));
        lblProgCode->setText(edCodeName->text() + QStringLiteral(": ") + code);
        SetCodeNames();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("ProgramCode: ") + errorText(e));
        tellLinkNotOk();
    }
}

void TMainForm::EraseCode()
{
    if (lbCodes->currentRow() < 0)
        return;
    if (!AppSeams::AskQuestion(this, QStringLiteral("Deze code wordt verwijderd\rBen je zeker?")))
        return;
    try {
        if (!codeListIsCurrent())
            return;
        if (!busConnected()) {
            tellLinkNotOk();
            return;
        }
        m_monitorModel->Clear();
        SetCodeActionNr();
        KeypadLines lines(keypadTable());
        if (!lines.HasSlot(CodeActionNr))
            throw GeneralError(QStringLiteral("cdsQUV: the lines of code %1 are missing").arg(SelectedCode + 1));
        if (!dmBusConnection->SendDataSetDetailACT(0, 0, CodeActionNr)) {
            tellLinkNotOk();
            return;
        }
        ClearTheEdits();
        lines.WriteLine(CodeActionNr, KeypadLines::DataW, QString());
        lines.WriteLine(CodeActionNr + 1, KeypadLines::DataW, QString());
        showCodeChanged(QStringLiteral("Code ") + QString::number(SelectedCode + 1) + QStringLiteral(" gewist"));
        SetCodeNames();
    } catch (const std::exception &e) {
        // Only a link that is down or a write that failed is the link's fault (told above); a
        // table that cannot be erased in ends the step without blaming the link.
        logLine(QStringLiteral("EraseCode: ") + errorText(e));
    }
}

void TMainForm::btnSaveCodeClick()
{
    ProgramCode();
}

void TMainForm::btnEraseCodeClick()
{
    EraseCode();
}

void TMainForm::btnPrintClick()
{
    const QString path = IncludeTrailingPathDelimiter(DataModuleDVS->ProjDir) + QStringLiteral("PrintList")
        + Clock::now().toString(QStringLiteral("yy_MM_dd_HH_mm_ss")) + QStringLiteral(".txt");
    if (lbCodes->count() == 0) {
        AppSeams::ShowMessage(this, QStringLiteral("No data to print\r RUdez-Error 005"));
        logLine(QStringLiteral("RUdez-Error 005"));
        return;
    }
    QByteArray text("\xEF\xBB\xBF");
    for (int i = 0; i < lbCodes->count(); ++i)
        text += lbCodes->item(i)->data(PrintableRole).toString().toUtf8() + '\n';
    SaveFile::write(path, text);
    if (!AppSeams::LaunchCommand(kPrintCommand, {QStringLiteral("--"), path})) {
        logLine(QStringLiteral("Afdrukken: ") + kPrintCommand + QStringLiteral(" kon niet gestart worden voor ") + path);
        AppSeams::ShowMessage(this, QStringLiteral("De lijst is bewaard als\r") + path
                                        + QStringLiteral("\rmaar kon niet afgedrukt worden: het afdrukprogramma ")
                                        + kPrintCommand + QStringLiteral(" kon niet gestart worden."));
    }
}
