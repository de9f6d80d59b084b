// The main window's keypad read-out and decoding, code list, and the programming, erasing and
// printing of codes.

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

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
#include "app/FailureNotice.h"
#include "app/ListItemDelegate.h"
#include "app/uMainForm.h"
#include "app/UserPickFilter.h"
#include "bus/DVC_BusConnection.h"
#include "platform/CodeSiteObject.h"
#include "data/DataMod.h"
#include "data/DVC_CStuff.h"
#include "data/KeypadLines.h"
#include "data/KeypadSlots.h"
#include "data/uOpenDataSets.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/SaveFile.h"

namespace {

constexpr int kBusyMax = 600;
// The system's print command; the print list's path is its one file argument, after "--" so
// that a path beginning with "-" is never taken for an option.
const QString kPrintCommand = QStringLiteral("lp");
// lp ends as soon as the job is queued; one that has not ended by then is told as unconfirmed.
constexpr int kPrintWaitMs = 5000;

const QString kLinkNotOk = QStringLiteral("De verbinding is niet in orde. De gegevens kunnen niet verstuurd worden");
const QString kSilentModule = QStringLiteral("De geselecteerde module antwoordt niet. Kijk instellingen na.");
const QString kReadOutDisturbed =
    QStringLiteral("De uitlezing werd gestoord door ander verkeer op de bus, probeer het opnieuw.");
const QString kReadOutUnfinished = QStringLiteral("De module heeft haar antwoord niet afgewerkt, probeer het opnieuw.");

TClientDataSet &keypadTable()
{
    return DataModuleDVS->cdsQUV;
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
    edCodeName->setMaxLength(codeNameWidth());
    connect(edCodeName, &QLineEdit::textEdited, this, [this](const QString &text) { limitCodeName(text); });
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
    return KeypadReadOut::CurrentMemberID(DataModuleDVS->cdsMembers);
}

// --- Read-out ----------------------------------------------------------------------------------

void TMainForm::ReadOutModule()
{
    // No module shown (no keypad in the project, or a single module it no longer holds): there is
    // no one to ask, and nothing on screen belongs to a read-out.
    if (currentMemberID().isEmpty())
        return;
    m_readOutRan = true;
    m_monitorModel->Clear();
    ClearTheEdits();
    loCodeSettings->setEnabled(false);
    {
        const QSignalBlocker blocker(lbCodes);
        lbCodes->clear();
    }
    m_codesMemberID.clear();
    showReadOutHold(ReadOutHold::Busy);
    const bool sendNow = m_readOut->Start();
    armReadOutTimer();
    if (sendNow)
        sendReadOutRequest();
}

void TMainForm::sendReadOutRequest()
{
    if (dmBusConnection)
        dmBusConnection->SendDS(KeypadReadOut::RequestValue, true);
}

void TMainForm::armReadOutTimer()
{
    const std::optional<qint64> due = m_readOut->NextDeadline();
    if (!due) {
        TimerRO->stop();
        return;
    }
    TimerRO->start(int(std::clamp<qint64>(*due - m_readOut->Now(), 0, std::numeric_limits<int>::max())));
}

void TMainForm::ReadOutCollector(quint8 LSB, quint8 MSB)
{
    const KeypadReadOut::Collected collected = m_readOut->Collect(LSB, MSB);
    if (collected == KeypadReadOut::Collected::Ignored)
        return;
    armReadOutTimer();
    if (collected == KeypadReadOut::Collected::Heard)
        return;
    Busy->setValue(std::min(m_readOut->ReadCount(), Busy->maximum()));
    if (collected != KeypadReadOut::Collected::Mixed)
        return;
    CodeSite::Send(QStringLiteral("Uitlezing van ") + m_readOut->MemberID() + QStringLiteral(" gestoord"));
    // Told once this telegram's hand-over is done: the bus goes on while the message shows.
    endReadOutUndecoded(kReadOutDisturbed, true);
}

void TMainForm::TimerROTimer()
{
    switch (m_readOut->Expire()) {
    case KeypadReadOut::Expired::Nothing:
    case KeypadReadOut::Expired::Ticked:
        break;
    case KeypadReadOut::Expired::Send:
        sendReadOutRequest();
        break;
    case KeypadReadOut::Expired::Silent:
        // The window is usable before the message shows: what runs while it is open (a late
        // answer, its end) finds the window as it is.
        showReadOutHold(ReadOutHold::Waiting);
        // With the module list hidden, "Laad codes" is the only way to ask the module again.
        if (lbSelect->isHidden())
            btnRefresh->setEnabled(true);
        armReadOutTimer();
        AppSeams::ShowMessage(this, kSilentModule);
        break;
    case KeypadReadOut::Expired::Decode:
        try {
            StartCompare();
        } catch (const std::exception &e) {
            showReadOutHold(ReadOutHold::Ended);
            logLine(QStringLiteral("StartCompare: ") + errorText(e));
            AppSeams::ShowMessage(this, errorText(e));
        }
        break;
    case KeypadReadOut::Expired::Discard:
        // The user went to another module meanwhile: this dump must not land in its lines.
        CodeSite::Send(QStringLiteral("Uitlezing van ") + m_readOut->MemberID() + QStringLiteral(" verworpen"));
        showReadOutHold(ReadOutHold::Ended);
        break;
    case KeypadReadOut::Expired::Unfinished:
        CodeSite::Send(QStringLiteral("Uitlezing van ") + m_readOut->MemberID() + QStringLiteral(" onvolledig"));
        endReadOutUndecoded(kReadOutUnfinished);
        break;
    case KeypadReadOut::Expired::Disturbed:
        CodeSite::Send(QStringLiteral("Uitlezing van ") + m_readOut->MemberID() + QStringLiteral(" niet gevraagd"));
        endReadOutUndecoded(kReadOutDisturbed);
        break;
    }
    armReadOutTimer();
}

void TMainForm::showReadOutHold(ReadOutHold hold)
{
    const bool busy = hold == ReadOutHold::Busy;
    if (busy) {
        Busy->setMaximum(kBusyMax);
        Busy->setValue(0);
        lblTryToConnect->setText(QStringLiteral("Module uitlezen. Even geduld..."));
    }
    btnRefresh->setEnabled(hold == ReadOutHold::Ended);
    loMain->setEnabled(!busy);
    panTryToConnect->setVisible(busy);
    if (!busy) {
        repaint();
        return;
    }
    panTryToConnect->raise();
    // Drawn now, without handling pending input: a click must not start a second read-out here.
    panTryToConnect->repaint();
}

void TMainForm::endReadOutUndecoded(const QString &message, bool later)
{
    const bool overlayWaiting = !panTryToConnect->isHidden();
    showReadOutHold(ReadOutHold::Ended);
    armReadOutTimer();
    if (!overlayWaiting)
        return;
    if (later)
        QTimer::singleShot(0, this, [this, message] {
            guarded("endReadOutUndecoded", [this, &message] { AppSeams::ShowMessage(this, message); });
        });
    else
        AppSeams::ShowMessage(this, message);
}

void TMainForm::endReadOutWithoutLink()
{
    // What a new link brings would land at the wrong bytes of the dump, so the collector stops
    // here, and "Laad codes" can start a whole read-out once the link is back.
    if (m_readOut->Stop())
        endReadOutUndecoded(kSilentModule);
}

void TMainForm::EndReadOutQuietly()
{
    if (!m_readOut->Stop())
        return;
    showReadOutHold(ReadOutHold::Ended);
    armReadOutTimer();
}

void TMainForm::StartCompare()
{
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    VerNr = KeypadSlots::VersionNr(members.FieldByName(QStringLiteral("Version")).AsString());

    TClientDataSet &quv = keypadTable();
    // The user is told why the file was refused, not only that it was.
    QString refused;
    try {
        TOpenDataSets::QUVOpen();
        refused = TOpenDataSets::OpenError();
    } catch (const FileSystemError &e) {
        if (quv.Active())
            throw;  // the close before the open failed: not a refused file
        refused = e.message();
    }
    if (!quv.Active()) {
        showReadOutHold(ReadOutHold::Ended);
        FailureNotice::Tell(this, QStringLiteral("StartCompare"),
                            QStringLiteral("De codes konden niet geladen worden: het bestand %1 kon niet geopend worden.")
                                .arg(quv.FileName()),
                            refused);
        return;
    }
    DataModuleDVS->SelDataSet = &quv;

    KeypadLines(quv).Decode(m_readOut->Dump(), VerNr);
    showReadOutHold(ReadOutHold::Ended);

    lbCodes->setEnabled(true);
    m_codesMemberID = currentMemberID();
    SetCodeNames();
    btnPrint->setEnabled(true);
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
    showCodeName(lines.DataNameAt(CodeActionNr + 1));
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
        showCodeName(lines.DataNameAt(CodeActionNr + 1));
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

void TMainForm::showCodeName(const QString &name)
{
    m_shownCodeName = name;
    edCodeName->setMaxLength(std::max(codeNameWidth(), int(name.size())));
    edCodeName->setText(name);
}

void TMainForm::limitCodeName(const QString &text)
{
    // The longer limit holds only the name shown unchanged; whatever else is typed or pasted is
    // cut to what the line keeps, at once, so the edit never shows more than is stored.
    if (text != m_shownCodeName)
        edCodeName->setMaxLength(codeNameWidth());
}

int TMainForm::codeNameWidth() const
{
    // The keypad table's own width when it is open; the same 40 otherwise.
    constexpr int kNameWidth = 40;
    const int width = DataModuleDVS ? KeypadLines(keypadTable()).DataNameWidth() : 0;
    return width > 0 ? width : kNameWidth;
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

std::optional<KeypadLines> TMainForm::slotLinesToSend()
{
    if (!codeListIsCurrent())
        return std::nullopt;
    if (!busConnected()) {
        tellLinkNotOk();
        return std::nullopt;
    }
    m_monitorModel->Clear();
    SetCodeActionNr();
    KeypadLines lines(keypadTable());
    if (!lines.HasSlot(CodeActionNr))
        throw GeneralError(QStringLiteral("cdsQUV: de regels van code %1 ontbreken").arg(SelectedCode + 1));
    return lines;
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
        // Nothing changes until the module has the code: the table and the panel would
        // otherwise report a code the keypad does not know.
        std::optional<KeypadLines> lines = slotLinesToSend();
        if (!lines)
            return;
        quint8 first = 0;
        quint8 second = 0;
        KeypadSlots::PackCode(code, first, second);
        if (!dmBusConnection->SendDataSetDetailACT(first, second, CodeActionNr)) {
            tellLinkNotOk();
            return;
        }
        lines->WriteLine(CodeActionNr, KeypadLines::DataW, code);
        lines->WriteLine(CodeActionNr + 1, KeypadLines::DataW, edCodeName->text());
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
        std::optional<KeypadLines> lines = slotLinesToSend();
        if (!lines)
            return;
        if (!dmBusConnection->SendDataSetDetailACT(0, 0, CodeActionNr)) {
            tellLinkNotOk();
            return;
        }
        ClearTheEdits();
        lines->WriteLine(CodeActionNr, KeypadLines::DataW, QString());
        lines->WriteLine(CodeActionNr + 1, KeypadLines::DataW, QString());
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

namespace {

// Where the list is and why it was not printed, to the user and the day log.
void tellNotPrinted(QWidget *window, const QString &path, const AppSeams::CommandOutcome &printed)
{
    const QString program = QStringLiteral("het afdrukprogramma ") + kPrintCommand;
    QString why;
    if (!printed.started)
        why = program + QStringLiteral(" kon niet gestart worden.");
    else if (!printed.finished)
        why = program + QStringLiteral(" gaf na %1 seconden nog geen antwoord.").arg(kPrintWaitMs / 1000);
    else if (!printed.standardError.isEmpty())
        why = printed.standardError;
    else
        why = program + QStringLiteral(" stopte met foutcode %1.").arg(printed.exitCode);
    const QString outcome = printed.started && !printed.finished ? QStringLiteral("het afdrukken is niet bevestigd")
                                                                 : QStringLiteral("kon niet afgedrukt worden");
    logLine(QStringLiteral("Afdrukken: ") + path + QLatin1Char(' ') + outcome + QStringLiteral(": ") + why);
    AppSeams::ShowMessage(window, QStringLiteral("De lijst is bewaard als\r") + path + QStringLiteral("\rmaar ") + outcome
                                      + QStringLiteral(": ") + why);
}

} // namespace

void TMainForm::btnPrintClick()
{
    const QString path = joinPath(DataModuleDVS->ProjDir, QStringLiteral("PrintList")
                                      + Clock::now().toString(QStringLiteral("yy_MM_dd_HH_mm_ss")) + QStringLiteral(".txt"));
    if (lbCodes->count() == 0) {
        AppSeams::ShowMessage(this, QStringLiteral("No data to print\r RUdez-Error 005"));
        logLine(QStringLiteral("RUdez-Error 005"));
        return;
    }
    QByteArray text("\xEF\xBB\xBF");
    for (int i = 0; i < lbCodes->count(); ++i)
        text += lbCodes->item(i)->data(PrintableRole).toString().toUtf8() + '\n';
    try {
        SaveFile::write(path, text);
    } catch (const FileSystemError &e) {
        FailureNotice::Tell(this, QStringLiteral("Afdrukken"), FailureNotice::ListNotSaved, e.message());
        return;
    }
    // The window and the bus go on while lp runs; what became of it is told when it is known.
    AppSeams::RunCommand(kPrintCommand, {QStringLiteral("--"), path}, kPrintWaitMs, this,
                         [this, path](const AppSeams::CommandOutcome &printed) {
                             if (!printed.succeeded)
                                 tellNotPrinted(this, path, printed);
                         });
}
