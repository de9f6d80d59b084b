/*
 * Runs the settings dialog. Its code tab unlocks the LAN and project tabs once the typed text
 * equals AccessCode, and then locks itself. Execute makes one form per showing over the main
 * window and hooks the main window's ConfigFormShowPath, so a newly chosen project folder appears
 * in edPath. After exec it reads QuitRequested to decide whether the process ends. Every close
 * path goes through closeEvent: FormCloseQuery refuses to close without a project folder unless
 * the user chooses to quit, and then FormClose checks the port, writes the Com settings and
 * rebuilds the bus link. Each widget handler runs inside guarded, which logs and shows an
 * exception instead of letting it leave the slot.
 */
#include "app/uConfig.h"

#include <exception>
#include <optional>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/AppPictures.h"
#include "app/AppSeams.h"
#include "app/ClickImage.h"
#include "app/DVC_HelpFiles.h"
#include "app/DialogPictures.h"
#include "app/FailureNotice.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "platform/Errors.h"

// Compared with the whole text of edCode on each edit, so only an exact match unlocks the other
// tabs.
const QString TConfig::AccessCode = QStringLiteral("3947");

namespace {

// Shown for any failure while storing the connection settings, including a port that portNumber
// rejects.
const QString kSaveError = QStringLiteral("Projectdirectory is not found\r RUdez-Error 003");

QString projDir()
{
    // Empty when the data module does not exist, which FormCloseQuery treats as no project chosen.
    return DataModuleDVS ? DataModuleDVS->ProjDir : QString();
}

// A port is a whole number from 1 to 65535, written in decimal digits only.
std::optional<int> portNumber(const QString &text)
{
    // Surrounding spaces are dropped, and more than five characters is refused before toInt, so a
    // long digit string cannot overflow the int.
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    // Only ASCII digits pass, so a sign, an inner space or a hex prefix fails: "+80" and "1 2"
    // both give nullopt.
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int port = digits.toInt();
    // Zero and values above the range fail: "0" and "65536" give nullopt, "10001" gives 10001.
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

TConfig::TConfig(TMainForm &mainForm, QWidget *parent)
    : QDialog(parent)
    , m_mainForm(mainForm)
{
    // The widgets must exist before FormCreate, which disables tabs and hides lblTryToConnect.
    buildLayout();
    FormCreate();
}

void TConfig::Execute(TMainForm &mainForm)
{
    bool quit = false;
    {
        // The form lives only inside this block, so it is destroyed before the process may end
        // below.
        TConfig form(mainForm, &mainForm);
        // While the form is open, SelectProject on the main window writes the chosen folder into
        // edPath through this hook. The lambda refers to the local form, so the hook is emptied as
        // soon as exec returns.
        mainForm.ConfigFormShowPath = [&form](const QString &ProjDir) { form.edPath->setText(ProjDir); };
        form.exec();
        mainForm.ConfigFormShowPath = nullptr;
        // Read while the form still exists.
        quit = form.QuitRequested();
    }
    // Also at start-up, before any event loop runs that could be told to end.
    if (quit) {
        // No clean-up runs once the process ends: day log lines still waiting for the file go now.
        if (dmCStuff)
            dmCStuff->FlushLogList();
        AppSeams::ExitProcess(0);
    }
}

// --- Layout ------------------------------------------------------------------------------------

void TConfig::buildLayout()
{
    setWindowTitle(QStringLiteral("Software instellingen"));
    // No minimise or maximise buttons; the close button still goes through closeEvent.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    auto *column = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    Image6 = new QLabel(this);
    Image6->setPixmap(AppPictures::BrandLogo(120, 60));
    Image6->setAlignment(Qt::AlignCenter);
    Image5 = new ClickImage(this);
    Image5->setPixmap(AppPictures::Help(36));
    Image5->setCursor(Qt::PointingHandCursor);
    // The help picture opens the page on this form through Image5Click.
    connect(Image5, &ClickImage::clicked, this, [this] { guarded([this] { Image5Click(); }); });
    top->addStretch();
    top->addWidget(Image6);
    top->addStretch();
    top->addWidget(Image5);
    column->addLayout(top);

    tcMain = new QTabWidget(this);
    tcMain->setDocumentMode(true);
    tiCode = buildCodeTab();
    tiLanConnection = buildLanTab();
    tiProjectLocation = buildProjectTab();
    tcMain->addTab(tiCode, QStringLiteral("Toegangscode"));
    tcMain->addTab(tiLanConnection, QStringLiteral("Lan verbinding"));
    tcMain->addTab(tiProjectLocation, QStringLiteral("Project locatie"));
    column->addWidget(tcMain, 1);

    panBottom = new QWidget(this);
    auto *bottom = new QHBoxLayout(panBottom);
    btnSave = new QPushButton(QIcon(DialogPictures::TickedBox(24)), QStringLiteral("OK"), panBottom);
    // Not auto-default, so Enter in the code field reaches btnConfig, the default button, instead
    // of closing the form.
    btnSave->setAutoDefault(false);
    connect(btnSave, &QPushButton::clicked, this, [this] { guarded([this] { btnSaveClick(); }); });
    lblCompname = new QLabel(panBottom);
    lblUser = new QLabel(panBottom);
    // Hidden by FormCreate; shown only while FormClose sets up the bus link.
    lblTryToConnect = new QLabel(QStringLiteral("Verbinding maken..."), panBottom);
    bottom->addWidget(btnSave);
    bottom->addWidget(lblCompname);
    bottom->addWidget(lblUser);
    bottom->addStretch();
    bottom->addWidget(lblTryToConnect);
    column->addWidget(panBottom);
}

QWidget *TConfig::buildCodeTab()
{
    // Made without a parent; addTab in buildLayout gives it one.
    auto *tab = new QWidget;
    auto *column = new QVBoxLayout(tab);
    lblNotice = new QLabel(QStringLiteral("De instellingen van dit programma zijn beveiligd. Geef een geldige code "
                                          "om toegang tot de instellingen te krijgen"),
                           tab);
    lblNotice->setWordWrap(true);
    lblNotice->setStyleSheet(QStringLiteral("color: crimson"));
    column->addWidget(lblNotice);

    auto *box = new QGroupBox(QStringLiteral("Code"), tab);
    auto *row = new QHBoxLayout(box);
    edCode = new QLineEdit(box);
    edCode->setEchoMode(QLineEdit::Password);
    edCode->setClearButtonEnabled(true);
    btnConfig = new QPushButton(QStringLiteral("Go"), box);
    btnConfig->setDefault(true);
    row->addWidget(edCode, 1);
    row->addWidget(btnConfig);
    column->addWidget(box);
    column->addStretch();

    // Each keystroke checks the code, so typing the right code unlocks the tabs without pressing
    // Go.
    connect(edCode, &QLineEdit::textChanged, this, [this] { guarded([this] { edCodeChangeTracking(); }); });
    connect(btnConfig, &QPushButton::clicked, this, [this] { guarded([this] { btnConfigClick(); }); });
    return tab;
}

QWidget *TConfig::buildLanTab()
{
    auto *tab = new QWidget;
    auto *column = new QVBoxLayout(tab);
    auto *box = new QGroupBox(QStringLiteral("Verbinding Selecteren"), tab);
    auto *fields = new QVBoxLayout(box);
    cbLanCon = new QCheckBox(QStringLiteral("LAN verbinding gebruiken"), box);
    edLanHost = new QLineEdit(box);
    edLanPort = new QLineEdit(box);
    fields->addWidget(cbLanCon);
    fields->addWidget(new QLabel(QStringLiteral("Lan IP-adres"), box));
    fields->addWidget(edLanHost);
    fields->addWidget(new QLabel(QStringLiteral("Poort"), box));
    fields->addWidget(edLanPort);
    column->addWidget(box);
    column->addStretch();
    // Checking or unchecking the box enables or disables the host and port fields.
    connect(cbLanCon, &QCheckBox::toggled, this, [this] { guarded([this] { cbLanConChange(); }); });
    return tab;
}

QWidget *TConfig::buildProjectTab()
{
    auto *tab = new QWidget;
    auto *column = new QVBoxLayout(tab);
    auto *box = new QGroupBox(QStringLiteral("Project"), tab);
    auto *fields = new QVBoxLayout(box);
    edPath = new QLineEdit(box);
    // Display only: the text changes through FormShow, the main window's hook or Execute's lambda,
    // never by typing.
    edPath->setEnabled(false);
    btnChooseProject = new QPushButton(QStringLiteral("Kies een nieuw project"), box);
    btnChooseProject->setAutoDefault(false);
    fields->addWidget(edPath);
    fields->addWidget(btnChooseProject);
    column->addWidget(box);
    column->addStretch();
    connect(btnChooseProject, &QPushButton::clicked, this, [this] { guarded([this] { btnChooseProjectClick(); }); });
    return tab;
}

// --- Handlers ----------------------------------------------------------------------------------

void TConfig::FormCreate()
{
    m_theCodeIsValid = false;
    // Until CodeIsValid runs, only the code tab can be used.
    tcMain->setTabEnabled(tcMain->indexOf(tiLanConnection), false);
    tcMain->setTabEnabled(tcMain->indexOf(tiProjectLocation), false);
    // The form lies exactly over the main window.
    setGeometry(m_mainForm.geometry());
    // The size is fixed as well, so the form cannot be resized away from the main window's
    // outline.
    setFixedSize(m_mainForm.size());
    lblTryToConnect->hide();
    tcMain->setCurrentWidget(tiCode);
}

void TConfig::FormShow()
{
    cbLanCon->setChecked(m_mainForm.LanCon);
    edLanHost->setText(m_mainForm.LanHost);
    // Shown as decimal text; FormClose parses it back through portNumber.
    edLanPort->setText(QString::number(m_mainForm.LanPort));
    edPath->setText(projDir());
    // Focus goes to the code field, so typing starts there at each showing.
    edCode->setFocus();
}

void TConfig::edCodeChangeTracking()
{
    if (edCode->text() == AccessCode)
        CodeIsValid();
}

void TConfig::btnConfigClick()
{
    // Go does the same check as typing, for a code that is already in the field.
    edCodeChangeTracking();
}

void TConfig::CodeIsValid()
{
    m_theCodeIsValid = true;
    tcMain->setTabEnabled(tcMain->indexOf(tiLanConnection), true);
    tcMain->setTabEnabled(tcMain->indexOf(tiProjectLocation), true);
    // Switching away first means the current tab is never the one being disabled. The code cannot
    // be entered again on this form.
    tcMain->setCurrentWidget(tiLanConnection);
    tcMain->setTabEnabled(tcMain->indexOf(tiCode), false);
}

void TConfig::cbLanConChange()
{
    edLanHost->setEnabled(cbLanCon->isChecked());
    edLanPort->setEnabled(cbLanCon->isChecked());
}

void TConfig::btnChooseProjectClick()
{
    // SelectProject closes the open tables, asks for a folder and shows it in edPath through the
    // hook. OpenProject then opens that folder.
    m_mainForm.SelectProject();
    try {
        m_mainForm.OpenProject();
    } catch (const std::exception &e) {
        // Told as at start-up, where the same folder gives the same message.
        FailureNotice::Tell(this, QStringLiteral("OpenProject"), FailureNotice::ProjectNotOpened, errorText(e));
    }
}

void TConfig::btnSaveClick()
{
    // Goes through closeEvent, just as Esc and the title bar button do.
    close();
}

void TConfig::Image5Click()
{
    THelpFiles::ShowHelp(QStringLiteral("HetConfiguratiescherm.html"));
}

bool TConfig::FormCloseQuery()
{
    // Any non-empty folder text lets the form close; whether the folder exists is not checked
    // here.
    if (!projDir().isEmpty())
        return true;
    if (AppSeams::AskQuestion(this, QStringLiteral("Er is geen geldig project gekozen.\rWil je het programma afsluiten?"))) {
        m_quitRequested = true;
        return true;
    }
    // On No the form stays open, on the project tab once unlocked or else on the code tab.
    tcMain->setCurrentWidget(m_theCodeIsValid ? tiProjectLocation : tiCode);
    return false;
}

void TConfig::FormClose()
{
    try {
        // Everything is checked before anything is written, so a bad field leaves the settings
        // file and the main window as they were.
        const std::optional<int> port = portNumber(edLanPort->text());
        if (!port)
            throw GeneralError(QStringLiteral("LanPort: not a port number: ") + edLanPort->text());
        const QString host = edLanHost->text();
        const bool lanCon = cbLanCon->isChecked();
        // Without a settings file the values still reach the main window for this run.
        TIniFile *ini = dmTheLocations ? dmTheLocations->TheAppIni.get() : nullptr;
        if (ini) {
            ini->WriteString(QStringLiteral("Com"), QStringLiteral("LanHost"), host);
            ini->WriteInteger(QStringLiteral("Com"), QStringLiteral("LanPort"), *port);
            ini->WriteBool(QStringLiteral("Com"), QStringLiteral("LanCon"), lanCon);
        }
        m_mainForm.LanHost = host;
        m_mainForm.LanPort = *port;
        m_mainForm.LanCon = lanCon;
        // The file is written last, after the main window already holds the new values.
        if (ini)
            ini->UpdateFile();
        // Shown during the link setup that follows.
        lblTryToConnect->show();
    } catch (...) {
        AppSeams::ShowMessage(this, kSaveError);
    }
    // The link is set up again: a read-out it carried is cut off by the program, not the module.
    m_mainForm.EndReadOutQuietly();
    try {
        if (dmBusConnection) {
            // The main window's values are used, so after a refused port the link is built from
            // the settings that held before.
            if (m_mainForm.LanCon)
                dmBusConnection->SetConnection(m_mainForm.LanHost, m_mainForm.LanPort);
            else
                dmBusConnection->ResetConnection();
        }
    } catch (const std::exception &e) {
        // A failed setup is only logged; the form closes anyway.
        if (dmCStuff)
            dmCStuff->AddLogList(QLatin1String("TConfig.FormClose: ") + errorText(e));
    }
    lblTryToConnect->hide();
}

// --- Events ------------------------------------------------------------------------------------

void TConfig::reject()
{
    // QDialog's own reject would end exec without a close event; close() sends one, so the close
    // question and FormClose run.
    close();
}

void TConfig::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only showings caused by the program reload the fields; a window-system show, such as a
    // restore, keeps what was typed.
    if (!event->spontaneous())
        guarded([this] { FormShow(); });
}

void TConfig::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    // If the question throws, canClose stays true, so an error there never keeps the user in the
    // form.
    guarded([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    // Runs only after the question allowed closing.
    guarded([this] { FormClose(); });
    event->accept();
    // Ends exec(); inside a close event this only hides the form.
    done(QDialog::Accepted);
}

// Runs one handler and keeps its exception inside this form.
void TConfig::guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        try {
            // Logged with a "TConfig: " prefix, then shown to the user.
            if (dmCStuff)
                dmCStuff->AddLogList(QLatin1String("TConfig: ") + errorText(e));
            AppSeams::ShowMessage(this, errorText(e));
        } catch (...) {
            // Reporting must not become the error that escapes.
        }
    } catch (...) {
    }
}
