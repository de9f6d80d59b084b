/*
 * Runs the main window of the keypad program: a module list, a code list with its edit panel, a
 * bus monitor, and overlay panels for read-out and programming. The constructor builds widgets,
 * menus and timers, wires each handler through guarded and registers the system-ending handler. It
 * then runs FormCreate, which reads the settings, opens the project or shows the settings form,
 * sets up the bus link and starts the update check. The bus connection calls back through the
 * slots filled in fillBusEventSlots, and TranslateData decodes each two-byte telegram for the
 * monitor and the read-out collector. Closing the window and an ending by the system both end in
 * FormClose, which saves the tables, resets the link and ends the process.
 */
#include "app/uMainForm.h"

#include <exception>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppPictures.h"
#include "app/AppSeams.h"
#include "app/BusMonitorDelegate.h"
#include "app/BusMonitorModel.h"
#include "app/BusMonitorView.h"
#include "app/ClickImage.h"
#include "app/DVC_HelpFiles.h"
#include "app/DVC_UpdateCheck.h"
#include "app/FailureNotice.h"
#include "app/ListItemDelegate.h"
#include "app/SystemEnding.h"
#include "app/uAboutFMX.h"
#include "app/uConfig.h"
#include "bus/DVC_BusConnection.h"
#include "platform/CodeSiteObject.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"

// The destructor clears this only while it still points to the window being destroyed.
TMainForm *MainForm = nullptr;
// ShowConfig goes through this holder. By default it runs the settings form, and an empty holder
// makes ShowConfig do nothing.
std::function<void(TMainForm &)> TMainForm::ConfigFormRunner = TConfig::Execute;

namespace {

// Used in SetMainCap's title, as the locations module's AppName and as the name given to the
// update check.
const QString kAppName = QStringLiteral("DVAccessCTRL");
// Client area in pixels without the menu bar; buildLayout sets it and the first showEvent restores
// it.
constexpr int kClientWidth = 979;
constexpr int kClientHeight = 670;

// Function codes whose low byte is data, not a module address: their lines name no member.
bool lowByteIsNoAddress(int function)
{
    // For these seven function codes TranslateData skips the sender lookup, so NameMon and IDMon
    // stay blank.
    switch (function) {
    case 4: case 6: case 7: case 9: case 10: case 12: case 14:
        return true;
    default:
        return false;
    }
}

// One name per 4-bit function code, sixteen in all; the list is empty when dmCStuff does not exist
// yet.
QStringList functionNames()
{
    QStringList names;
    if (dmCStuff)
        for (int i = 0; i < 16; ++i)
            names.append(dmCStuff->FunctionList[i]);
    return names;
}

// The user reads it under the sentence of what could not be done, so it is Dutch too.
QString folderGone(const QString &folder)
{
    return QStringLiteral("De projectmap %1 bestaat niet.").arg(folder);
}

void logLine(const QString &text)
{
    // Lines are dropped silently when there is no dmCStuff.
    if (dmCStuff)
        dmCStuff->AddLogList(text);
}

TIniFile *appIni()
{
    // Null when there is no locations module or it holds no settings file; callers then skip
    // reading and writing.
    return dmTheLocations ? dmTheLocations->TheAppIni.get() : nullptr;
}

QLabel *pictureLabel(const QPixmap &pixmap, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QToolButton *toolButton(const QPixmap &pixmap, const QString &text, const QString &hint, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(28, 28));
    button->setAutoRaise(true);
    // Text beside the icon only when text is given; the tooltip is set either way.
    if (!text.isEmpty()) {
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setToolTip(hint);
    return button;
}

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent)
{
    // The layout comes first: buildMenus connects context menus to imgLogo and imgPanProgrammed,
    // and the connect helpers use widgets made here.
    buildLayout();
    buildMenus();
    buildTimers();
    connectCodeHandlers();
    connectHelpAndAbout();
    // From here on, also while the creation handler waits for the user.
    SystemEnding::SetHandler(this, [this] { EndBySystem(); });
    FormCreate();
}

TMainForm::~TMainForm()
{
    SystemEnding::ClearHandler(this);
    // These callbacks capture this; emptying them keeps the bus and update modules from calling
    // into a destroyed window.
    if (dmBusConnection) {
        dmBusConnection->TranslateData = nullptr;
        dmBusConnection->ConnectEvent = nullptr;
        dmBusConnection->DisconnectEvent = nullptr;
        dmBusConnection->EraseBusMonitor = nullptr;
    }
    if (dmUpdateCheck)
        dmUpdateCheck->UpdateResult = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

// --- Layout ------------------------------------------------------------------------------------

void TMainForm::buildLayout()
{
    // Temporary: SetMainCap replaces it during FormCreate.
    setWindowTitle(QStringLiteral("Domivo Klavier voor toegangscontrole V3.1.1"));
    m_root = new QWidget(this);
    setCentralWidget(m_root);
    // m_root has no layout. loMain and panTryToConnect are plain children, and eventFilter sizes
    // both to it on each resize.
    m_root->installEventFilter(this);

    loMain = new QWidget(m_root);
    loMain->setObjectName(QStringLiteral("loMain"));
    auto *mainColumn = new QVBoxLayout(loMain);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);

    auto *row = new QWidget(loMain);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    lbSelect = new QListWidget(row);
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    // 250 pixels, the width also counted in the splitter sizes below.
    lbSelect->setFixedWidth(250);
    // Rows of their own widths: a long name further down must widen the list's scroll range too.
    lbSelect->setItemDelegate(new ListItemDelegate(ListItemDelegate::ModuleList, lbSelect));
    // buildModuleList and emptyProjectLists block this signal, so only the user's own selection
    // reaches lbSelectChange.
    connect(lbSelect, &QListWidget::currentRowChanged, this,
            [this] { guarded("lbSelectChange", [this] { lbSelectChange(); }); });
    rowLayout->addWidget(lbSelect);

    Splitter1 = new QSplitter(Qt::Horizontal, row);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(10);
    // Neither side can be dragged down to nothing.
    Splitter1->setChildrenCollapsible(false);

    auto *middle = new QWidget(Splitter1);
    auto *middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);
    lbCodes = new QListWidget(middle);
    lbCodes->setObjectName(QStringLiteral("lbCodes"));
    middleLayout->addWidget(lbCodes, 1);
    buildCodePanel();
    // loCode is built with the window as parent and moved into the middle pane here.
    loCode->setParent(middle);
    middleLayout->addWidget(loCode);
    Splitter1->addWidget(middle);

    buildMonitor();
    Splitter1->addWidget(loMonitor);
    // Extra width goes to the codes side; the monitor keeps its width when the window grows.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // 979 minus the module list (250), the monitor (274) and the handle (10) leaves 445 for the
    // codes side.
    Splitter1->setSizes({979 - 250 - 274 - 10, 274});
    rowLayout->addWidget(Splitter1, 1);

    mainColumn->addWidget(row, 1);
    buildBottomRow();
    mainColumn->addWidget(loBottom);

    // A floating child of m_root outside any layout; FormCreate hides it.
    imgKey = pictureLabel(AppPictures::Key(50), m_root);
    imgKey->setFixedSize(50, 50);

    buildFloatingPanels();
    // The menu bar height here is only its size hint; showEvent corrects the window once the real
    // height is known.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    // The window's own layout places the client area only once it is shown; the creation handler
    // already positions the floating panels in it.
    m_root->resize(kClientWidth, kClientHeight);
}

void TMainForm::buildCodePanel()
{
    loCode = new QWidget(this);
    loCode->setObjectName(QStringLiteral("loCode"));
    // Fixed at 226, so the code list beside it takes the remaining width of the middle pane.
    loCode->setFixedWidth(226);
    auto *column = new QVBoxLayout(loCode);
    column->setContentsMargins(4, 0, 4, 4);

    loTop = new QWidget(loCode);
    loTop->setFixedHeight(50);
    auto *top = new QHBoxLayout(loTop);
    top->setContentsMargins(0, 0, 0, 0);
    imgBtnHelp = new ClickImage(loTop);
    imgBtnHelp->setPixmap(AppPictures::Help(36));
    imgLogo = pictureLabel(AppPictures::BrandLogo(60, 44), loTop);
    // A right-click opens PopupMenu1, connected in buildMenus.
    imgLogo->setContextMenuPolicy(Qt::CustomContextMenu);
    imgAbout = new ClickImage(loTop);
    imgAbout->setPixmap(AppPictures::About(36));
    top->addWidget(imgBtnHelp);
    top->addStretch();
    top->addWidget(imgLogo);
    top->addStretch();
    top->addWidget(imgAbout);
    column->addWidget(loTop);

    loCodeSettings = new QWidget(loCode);
    loCodeSettings->setObjectName(QStringLiteral("loCodeSettings"));
    loCodeSettings->setFixedHeight(211);
    auto *settings = new QVBoxLayout(loCodeSettings);
    settings->setContentsMargins(0, 0, 0, 0);
    lblCodeName = new QLabel(QStringLiteral("Naam van de code"), loCodeSettings);
    edCodeName = new QLineEdit(loCodeSettings);
    edCodeName->setToolTip(QStringLiteral("Geef een omschrijving voor de code"));
    edCodeName->setClearButtonEnabled(true);
    lblCode = new QLabel(QStringLiteral("Code (4 getallen)"), loCodeSettings);
    edCode = new QLineEdit(loCodeSettings);
    edCode->setEchoMode(QLineEdit::Password);
    // Four characters at most, as the label asks for.
    edCode->setMaxLength(4);
    edCode->setClearButtonEnabled(true);
    // A checkable key icon at the field's end switches the code between hidden and plain text.
    QAction *showPassword = edCode->addAction(QIcon(AppPictures::Key(16)), QLineEdit::TrailingPosition);
    showPassword->setCheckable(true);
    connect(showPassword, &QAction::toggled, edCode, [this](bool on) {
        edCode->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        // updateHeldCodeHint runs again whenever the echo mode flips.
        updateHeldCodeHint();
    });
    btnSaveCode = new QPushButton(QStringLiteral("Opslaan"), loCodeSettings);
    btnSaveCode->setToolTip(QStringLiteral("Code naar de module sturen"));
    btnEraseCode = new QPushButton(QStringLiteral("Wissen"), loCodeSettings);
    btnEraseCode->setToolTip(QStringLiteral("Code gegevens wissen"));
    for (QWidget *w : {static_cast<QWidget *>(lblCodeName), static_cast<QWidget *>(edCodeName),
                       static_cast<QWidget *>(lblCode), static_cast<QWidget *>(edCode),
                       static_cast<QWidget *>(btnSaveCode), static_cast<QWidget *>(btnEraseCode)})
        settings->addWidget(w);
    settings->addStretch();
    column->addWidget(loCodeSettings);

    // Besides being shown, its pixmap is the list icon for modules of MemberType 6 in
    // buildModuleList.
    imgQuv = pictureLabel(AppPictures::Keypad(180, 260), loCode);
    column->addWidget(imgQuv, 1);
    // Hidden by FormCreate, but its pixmap is the list icon for every other module type.
    imgYEZ = pictureLabel(AppPictures::OtherKeypad(145, 177), loCode);
    imgYEZ->setFixedSize(145, 177);
    column->addWidget(imgYEZ, 0, Qt::AlignHCenter);
    lblWarning = new QLabel(loCode);
    QFont warningFont = lblWarning->font();
    warningFont.setPointSize(16);
    lblWarning->setFont(warningFont);
    lblWarning->setStyleSheet(QStringLiteral("color: red"));
    lblWarning->setWordWrap(true);
    column->addWidget(lblWarning);
}

void TMainForm::buildMonitor()
{
    // Made with the window as parent; Splitter1->addWidget moves it into the splitter.
    loMonitor = new QWidget(this);
    loMonitor->setObjectName(QStringLiteral("loMonitor"));
    loMonitor->setMinimumWidth(20);
    auto *column = new QVBoxLayout(loMonitor);
    column->setContentsMargins(0, 0, 0, 0);

    loMonitorTop = new QWidget(loMonitor);
    loMonitorTop->setFixedHeight(50);
    auto *top = new QHBoxLayout(loMonitorTop);
    top->setContentsMargins(2, 0, 2, 0);
    btnEraseBusMon = toolButton(AppPictures::Wiper(28), QString(), QString(), loMonitorTop);
    connect(btnEraseBusMon, &QToolButton::clicked, this,
            [this] { guarded("btnEraseBusMonClick", [this] { btnEraseBusMonClick(); }); });

    loConnection = new QWidget(loMonitorTop);
    // Both pictures share cell (0,0); ConnectEvent and DisconnectEvent each show one and hide the
    // other.
    auto *indicator = new QGridLayout(loConnection);
    indicator->setContentsMargins(0, 0, 0, 0);
    indicator->setSpacing(0);
    imgConnected = pictureLabel(AppPictures::Connected(24), loConnection);
    imgDisconnected = pictureLabel(AppPictures::Disconnected(24), loConnection);
    lblConnection = new QLabel(QStringLiteral("Verbinding maken..."), loConnection);
    lblConnection->setStyleSheet(QStringLiteral("color: blue"));
    lblConnection->setAlignment(Qt::AlignCenter);
    indicator->addWidget(imgConnected, 0, 0);
    indicator->addWidget(imgDisconnected, 0, 0);
    indicator->addWidget(lblConnection, 1, 0);

    btnUpdate = new QToolButton(loMonitorTop);
    btnUpdate->setAutoRaise(true);
    btnUpdate->setMinimumSize(60, 46);
    // The update button carries its own grid: the NOK and OK pictures share one cell, FormCreate
    // hides both, and UpdateResult shows one.
    auto *update = new QGridLayout(btnUpdate);
    update->setContentsMargins(0, 0, 0, 0);
    update->setSpacing(0);
    imgUpdateNOK = pictureLabel(AppPictures::UpdateNOK(24), btnUpdate);
    imgUpdateOK = pictureLabel(AppPictures::UpdateOK(24), btnUpdate);
    lblUpdate = new QLabel(QStringLiteral("Update"), btnUpdate);
    lblUpdate->setAlignment(Qt::AlignCenter);
    update->addWidget(imgUpdateNOK, 0, 0);
    update->addWidget(imgUpdateOK, 0, 0);
    update->addWidget(lblUpdate, 1, 0);

    top->addWidget(btnEraseBusMon);
    top->addStretch();
    top->addWidget(loConnection);
    top->addStretch();
    top->addWidget(btnUpdate);
    column->addWidget(loMonitorTop);

    // The function names are taken once, here, so dmCStuff must already exist for the monitor to
    // show them.
    m_monitorModel = new BusMonitorModel(functionNames(), this);
    memMonitor = new BusMonitorView(loMonitor);
    memMonitor->setObjectName(QStringLiteral("memMonitor"));
    memMonitor->setModel(m_monitorModel);
    // The delegate draws from the same model the view shows.
    memMonitor->setItemDelegate(new BusMonitorDelegate(*m_monitorModel, memMonitor));
    // A log view: while it shows the last line, new lines keep it at the end; scrolled up by the
    // user, it stays where the user put it. Connected after the view's own handlers, so the view
    // has taken the rows when it is moved.
    connect(m_monitorModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar *bar = memMonitor->verticalScrollBar();
        // An empty model counts as at the end. For example, with the bar at value 120 of maximum
        // 120 the view follows, and at 80 it stays.
        m_monitorFollows = m_monitorModel->rowCount() == 0 || bar->value() == bar->maximum();
    });
    connect(m_monitorModel, &QAbstractItemModel::rowsInserted, this, [this] {
        // Acts only on the flag decided just before the rows arrived.
        if (m_monitorFollows)
            memMonitor->scrollToBottom();
    });
    column->addWidget(memMonitor, 1);
}

void TMainForm::buildBottomRow()
{
    loBottom = new QWidget(loMain);
    loBottom->setObjectName(QStringLiteral("loBottom"));
    // Fixed at 46 pixels; eventFilter sizes only loMain, so the rows above take the remaining
    // height.
    loBottom->setFixedHeight(46);
    auto *row = new QHBoxLayout(loBottom);
    row->setContentsMargins(4, 0, 4, 0);
    btnRefresh = toolButton(AppPictures::Refresh(28), QStringLiteral("Laad codes"),
                            QStringLiteral("Laad de gegevens van de module"), loBottom);
    btnConfig = toolButton(AppPictures::Settings(28), QString(),
                           QStringLiteral("Open het scherm van de instellingen"), loBottom);
    btnPrint = toolButton(AppPictures::Print(28), QStringLiteral("Print lijst"),
                          QStringLiteral("Druk de lijst met codes af"), loBottom);
    row->addWidget(btnRefresh);
    row->addStretch();
    row->addWidget(btnConfig);
    row->addStretch();
    row->addWidget(btnPrint);
    // Both handlers pass tellUser, so their errors are shown as well as logged.
    connect(btnRefresh, &QToolButton::clicked, this,
            [this] { guarded("btnRefreshClick", [this] { btnRefreshClick(); }, true); });
    connect(btnConfig, &QToolButton::clicked, this,
            [this] { guarded("btnConfigClick", [this] { btnConfigClick(); }, true); });
}

void TMainForm::buildFloatingPanels()
{
    panProgrammed = new QWidget(m_root);
    panProgrammed->setObjectName(QStringLiteral("panProgrammed"));
    // Fixed at 553 by 368; FormCreate centres it in m_root.
    panProgrammed->setFixedSize(553, 368);
    panProgrammed->setAutoFillBackground(true);
    auto *programmed = new QVBoxLayout(panProgrammed);
    imgPanProgrammed = pictureLabel(AppPictures::BrandLogo(120, 90), panProgrammed);
    imgPanProgrammed->setContextMenuPolicy(Qt::CustomContextMenu);
    lblpanProgrammed = new QLabel(panProgrammed);
    QFont bigFont = lblpanProgrammed->font();
    bigFont.setPointSize(22);
    lblpanProgrammed->setFont(bigFont);
    lblpanProgrammed->setAlignment(Qt::AlignCenter);
    lblpanProgrammed->setWordWrap(true);
    lblProgCode = new QLabel(QStringLiteral("..."), panProgrammed);
    lblProgCode->setAlignment(Qt::AlignCenter);
    programmed->addWidget(imgPanProgrammed);
    programmed->addWidget(lblpanProgrammed, 1);
    programmed->addWidget(lblProgCode);

    // Covers the whole client area; eventFilter keeps it sized to m_root.
    panTryToConnect = new QWidget(m_root);
    panTryToConnect->setObjectName(QStringLiteral("panTryToConnect"));
    panTryToConnect->setAutoFillBackground(true);
    auto *overlay = new QVBoxLayout(panTryToConnect);
    overlay->addStretch();
    imgPanTryToConnect = new ClickImage(panTryToConnect);
    imgPanTryToConnect->setPixmap(AppPictures::ProgramLogo(400));
    imgPanTryToConnect->setFixedSize(400, 400);
    lblTryToConnect = new QLabel(panTryToConnect);
    // Kept hidden in the overlay's column.
    lblTryToConnect->hide();
    Busy = new QProgressBar(panTryToConnect);
    Busy->setTextVisible(false);
    Label1 = new QLabel(QStringLiteral("Gegevens worden uit de module gehaald. Een ogenblik..."), panTryToConnect);
    QFont labelFont = Label1->font();
    labelFont.setPointSize(16);
    Label1->setFont(labelFont);
    Label1->setAlignment(Qt::AlignCenter);
    overlay->addWidget(imgPanTryToConnect, 0, Qt::AlignHCenter);
    overlay->addWidget(lblTryToConnect);
    overlay->addWidget(Busy);
    overlay->addWidget(Label1);
    overlay->addStretch();
    // A click on the overlay's picture shows the waiting state of the read-out hold.
    connect(imgPanTryToConnect, &ClickImage::clicked, this,
            [this] { guarded("imgPanTryToConnectClick", [this] { imgPanTryToConnectClick(); }); });
}

void TMainForm::buildMenus()
{
    mFile = menuBar()->addMenu(QStringLiteral("Bestand"));
    mSettings = mFile->addAction(QStringLiteral("Instellingen"));
    mSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    MenuItem1 = mFile->addSeparator();
    mClose = mFile->addAction(QStringLiteral("Afsluiten"));
    // Given as a shortcut, so Alt+F4 also reaches mCloseClick through this action.
    mClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    mHelp = menuBar()->addMenu(QStringLiteral("Help"));
    mAbout = mHelp->addAction(QStringLiteral("Over de software..."));
    MenuItem2 = mHelp->addSeparator();
    mHelpme = mHelp->addAction(QStringLiteral("Help"));
    mHelpme->setShortcut(QKeySequence(Qt::Key_F1));

    // The context menu of the two logo pictures; it is not in the menu bar.
    PopupMenu1 = new QMenu(this);
    mConnect = PopupMenu1->addAction(QStringLiteral("Verbind busverbinding"));
    mDisconnect = PopupMenu1->addAction(QStringLiteral("Verbreek busverbinding"));
    mEvents = PopupMenu1->addAction(QStringLiteral("Events lijst openen"));
    mOnly1Module = PopupMenu1->addAction(QStringLiteral("Enkel geselecteerde module gebruiken"));
    mAllModules = PopupMenu1->addAction(QStringLiteral("Alle modules weergeven"));

    connect(mSettings, &QAction::triggered, this,
            [this] { guarded("mSettingsClick", [this] { mSettingsClick(); }, true); });
    // Closing reports errors only in the log, without a message.
    connect(mClose, &QAction::triggered, this, [this] { guarded("mCloseClick", [this] { mCloseClick(); }); });
    connect(mConnect, &QAction::triggered, this,
            [this] { guarded("mConnectClick", [this] { mConnectClick(); }, true); });
    connect(mDisconnect, &QAction::triggered, this,
            [this] { guarded("mDisconnectClick", [this] { mDisconnectClick(); }, true); });
    connect(mOnly1Module, &QAction::triggered, this,
            [this] { guarded("mOnly1ModuleClick", [this] { mOnly1ModuleClick(); }, true); });
    connect(mAllModules, &QAction::triggered, this,
            [this] { guarded("mAllModulesClick", [this] { mAllModulesClick(); }, true); });

    // The menu opens where the user clicked, mapped from the picture to screen coordinates.
    for (QLabel *carrier : {imgLogo, imgPanProgrammed})
        connect(carrier, &QWidget::customContextMenuRequested, this,
                [this, carrier](const QPoint &at) { PopupMenu1->popup(carrier->mapToGlobal(at)); });
}

void TMainForm::buildTimers()
{
    // Repeating timers with the given interval, owned by the window; none of them is started here
    // except TimerReconnect.
    const auto timer = [this](int interval) {
        auto *t = new QTimer(this);
        t->setInterval(interval);
        return t;
    };
    TimerRO = new QTimer(this);
    TimerRO->setSingleShot(true);
    TimerRO->setTimerType(Qt::PreciseTimer);
    // Hides panProgrammed 4 seconds after it is started.
    timerProgrammed = timer(4000);
    // Every 5 seconds TimerReconnectTimer rebuilds a link that is down.
    TimerReconnect = timer(5000);
    // Once a second timerNowTimer checks whether the date has changed.
    timerNow = timer(1000);
    connect(timerProgrammed, &QTimer::timeout, this,
            [this] { guarded("timerProgrammedTimer", [this] { timerProgrammedTimer(); }); });
    connect(TimerReconnect, &QTimer::timeout, this,
            [this] { guarded("TimerReconnectTimer", [this] { TimerReconnectTimer(); }); });
    connect(timerNow, &QTimer::timeout, this, [this] { guarded("timerNowTimer", [this] { timerNowTimer(); }); });
    // Already running during FormCreate; FormCreate starts it again once the link has been set up.
    TimerReconnect->start();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Both the main area and the connect overlay follow m_root's size.
    if (watched == m_root && event->type() == QEvent::Resize) {
        loMain->setGeometry(m_root->rect());
        panTryToConnect->setGeometry(m_root->rect());
    }
    // The event is always passed on, never swallowed.
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::guarded(const char *where, const std::function<void()> &handler, bool tellUser)
{
    QString text;
    try {
        handler();
        // On success nothing is logged or shown.
        return;
    } catch (const std::exception &e) {
        text = errorText(e);
    } catch (...) {
        // Anything not derived from std::exception is reported with this generic Dutch text.
        text = QStringLiteral("onbekende fout");
    }
    try {
        logLine(QString::fromLatin1(where) + QLatin1String(": ") + text);
        // After an ending by the system, m_userPresent is false, so errors are only logged.
        if (tellUser && m_userPresent)
            AppSeams::ShowMessage(this, text);
    } catch (...) {
        // Reporting must not become the error that escapes.
    }
}

// --- Program start-up and main window --------------------------------------------------------

void TMainForm::fillBusEventSlots()
{
    if (!dmBusConnection)
        return;
    // Filled once and for good, so a connection made anywhere (the settings form included)
    // reaches this window.
    dmBusConnection->TranslateData = [this](quint8 lsb, quint8 msb) {
        guarded("TranslateData", [this, lsb, msb] { TranslateData(lsb, msb); });
    };
    dmBusConnection->ConnectEvent = [this] { guarded("ConnectEvent", [this] { ConnectEvent(); }); };
    dmBusConnection->DisconnectEvent = [this] { guarded("DisconnectEvent", [this] { DisconnectEvent(); }); };
    dmBusConnection->EraseBusMonitor = [this] {
        guarded("EraseBusMonitorEvent", [this] { EraseBusMonitorEvent(); });
    };
}

bool TMainForm::projectFolderExists() const
{
    // An empty ProjDir gives false before the file system is asked; the path must name a
    // directory, not a file.
    return DataModuleDVS && !DataModuleDVS->ProjDir.isEmpty() && QFileInfo(DataModuleDVS->ProjDir).isDir();
}

void TMainForm::FormCreate()
{
    imgYEZ->hide();
    imgKey->hide();
    imgUpdateNOK->hide();
    imgUpdateOK->hide();
    lblUpdate->setText(QStringLiteral("Update..."));
    panTryToConnect->setGeometry(m_root->rect());
    panTryToConnect->hide();
    loCodeSettings->setEnabled(false);
    btnPrint->setEnabled(false);
    panProgrammed->hide();
    lblWarning->hide();
    // Uses m_root's size set in buildLayout: (979 − 553) / 2 = 213 and (670 − 368) / 2 = 151.
    panProgrammed->move((m_root->width() - panProgrammed->width()) / 2,
                        (m_root->height() - panProgrammed->height()) / 2);
    move(0, 0);
    SelectedCode = 0;
    // DataModuleDVS is used without a check, so it must exist before the window is made.
    m_senders = std::make_unique<SenderLookup>(DataModuleDVS->cdsMembers);
    m_readOut = std::make_unique<KeypadReadOut>(DataModuleDVS->cdsMembers, DataModuleDVS->cdsReadOut);
    // Filled before any connection is made below, so the first link already reaches this window.
    fillBusEventSlots();

    // Each step runs whatever happened in the one before: a project that does not open must not
    // keep the bus link from being set up.
    guarded("FormCreate", [this] {
        if (dmTheLocations) {
            dmTheLocations->AppName = kAppName;
            dmTheLocations->SetTheBaseDir();
            dmTheLocations->SetBasicLocations();
            // The day log starts now rather than at the first tick of the date watcher, so the
            // errors of opening the project are recorded too.
            timerNowTimer();
            tellUnreadableSettings();
        }
    }, true);
    guarded("FormCreate", [this] { SetMainCap(); }, true);
    if (dmTheLocations)
        dmTheLocations->TheAppVerDate = QStringLiteral("29/05/2017");
    guarded("FormCreate", [this] {
        if (TIniFile *ini = appIni()) {
            // When a key is absent, the default is used: the given host, port 10001 and no LAN
            // link.
            LanHost = ini->ReadString(QStringLiteral("Com"), QStringLiteral("LanHost"), QStringLiteral("192.168.1.151"));
            LanPort = ini->ReadInteger(QStringLiteral("Com"), QStringLiteral("LanPort"), 10001);
            LanCon = ini->ReadBool(QStringLiteral("Com"), QStringLiteral("LanCon"), false);
            // The project folder from the last run, or empty on a first start.
            DataModuleDVS->ProjDir = ini->ReadString(QStringLiteral("path"), QStringLiteral("ProjDir"), QString());
            Only1Module = ini->ReadBool(QStringLiteral("O1M"), QStringLiteral("Only1Module"), false);
            O1MMemberID = ini->ReadString(QStringLiteral("O1M"), QStringLiteral("O1MMemberID"), QString());
        }
    }, true);
    try {
        // Without an existing folder the settings form opens; choosing to quit there ends the
        // process before the rest of this method.
        if (!projectFolderExists()) {
            AppSeams::ShowMessage(this, QStringLiteral("Selecteer een project"));
            ShowConfig();
        } else {
            OpenProject();
        }
    } catch (const std::exception &e) {
        // Any failure in opening is told as a project that could not be opened, and start-up goes
        // on.
        tellProjectNotOpened(errorText(e));
    } catch (...) {
        tellProjectNotOpened(QStringLiteral("onbekende fout"));
    }
    guarded("FormCreate", [this] {
        // Checked again here, because the settings form may just have chosen a folder.
        if (projectFolderExists()) {
            SetConnection();
            TimerReconnect->start();
        }
    }, true);

    // Started only now, after the direct call above has already opened the day log.
    timerNow->start();
    Release = TdmCStuff::GetAppVersionStr();
    // No tellUser: a failing update check is only logged.
    guarded("FormCreate", [this] {
        if (!dmUpdateCheck)
            dmUpdateCheck = new TdmUpdateCheck;
        dmUpdateCheck->UpdateResult = [this](bool ready, const QString &rel, const QString &dlfw, const QString &dlfm) {
            // The arguments are captured by reference; guarded runs the handler before this call
            // returns.
            guarded("UpdateResult", [&] { UpdateResult(ready, rel, dlfw, dlfm); });
        };
        dmUpdateCheck->Check4Update(dmTheLocations ? dmTheLocations->AppName : kAppName, Release);
    });
    // The read-out table is emptied at the end of start-up.
    guarded("FormCreate", [this] { m_readOut->EmptyTable(); });
}

void TMainForm::tellUnreadableSettings()
{
    const TIniFile *ini = appIni();
    // Nothing is told when there is no settings file or it was read without error.
    if (!ini || ini->ReadError().isEmpty())
        return;
    FailureNotice::Tell(this, QStringLiteral("FormCreate"),
                        QStringLiteral("Het instellingenbestand %1 kan niet gelezen worden. Er wordt niets in "
                                       "bewaard.")
                            .arg(ini->FileName()),
                        ini->ReadError());
}

bool TMainForm::showsOneModule() const
{
    const TClientDataSet &members = DataModuleDVS->cdsMembers;
    // True only for an open table holding exactly one record, e.g. after SetTheTiles filtered it
    // to one module.
    return members.Active() && members.RecordCount() == 1;
}

void TMainForm::FormShow()
{
    // Only the single-module view reads out on showing.
    if (!showsOneModule())
        return;
    // With the link already up, the read-out starts at once; otherwise ConnectEvent starts it at
    // the first link.
    if (dmBusConnection && dmBusConnection->Connected())
        ReadOutModule();
    else
        // The link set up at start-up comes up only after the window shows.
        m_readOutAtConnect = !m_readOutRan;
}

void TMainForm::FormClose()
{
    // Every step runs even when one before it failed: the process ends at the last one anyway,
    // and a failure left silent would lose what the user expects on disk.
    // One message for a project folder that has gone, rather than one failed write per table.
    guarded("FormClose", [this] { dropTablesOfVanishedProject("FormClose"); }, true);
    guarded("FormClose", [this] {
        // cdsQUV is closed through TOpenDataSets without checking whether it is active.
        closeTable("FormClose", DataModuleDVS->cdsQUV, [] { TOpenDataSets::QUVClose(); }, FailureNotice::CodesNotSaved);
    }, true);
    guarded("FormClose", [this] {
        TClientDataSet &members = DataModuleDVS->cdsMembers;
        // Skipped when the member table was never opened.
        if (members.Active())
            closeTable("FormClose", members, [&members] { members.Close(); }, FailureNotice::ModulesNotSaved);
    }, true);
    guarded("FormClose", [this] {
        // Once, also when an ending by the system runs the close again over its message.
        if (!m_stopLogged)
            logLine(QStringLiteral("Programma gestopt"));
        m_stopLogged = true;
    });
    guarded("FormClose", [] {
        // The bus link is reset after the tables are saved.
        if (dmBusConnection)
            dmBusConnection->ResetConnection();
    });
    // A download started for nobody would open a browser in a session that is ending.
    if (m_userPresent && !DownLoadFileMac.isEmpty()) {
        try {
            AppSeams::ShowMessage(this, QStringLiteral("Het downloaden van een nieuwe versie zal nu starten.\r"
                                                       "Binnen enkele ogenblikken zal het bestand in je "
                                                       "standaard downloadmap terug te vinden zijn."));
            // DownLoadFileMac comes from UpdateResult; DownloadAddress turns it into the address
            // passed to xdg-open.
            const QString address = TdmUpdateCheck::DownloadAddress(DownLoadFileMac);
            if (!AppSeams::LaunchCommand(QStringLiteral("xdg-open"), {address})) {
                logLine(QStringLiteral("xdg-open kon niet gestart worden: ") + address);
                AppSeams::ShowMessage(this, QStringLiteral("De nieuwe versie kon niet gedownload worden: het "
                                                           "programma xdg-open kon niet gestart worden.\r")
                                                + address);
            }
        } catch (...) {
            // A download that cannot start must not keep the program from ending.
        }
    }
    // No clean-up runs once the process ends: day log lines still waiting for the file go now.
    if (dmCStuff)
        dmCStuff->FlushLogList();
    AppSeams::ExitProcess(0);
}

void TMainForm::EndBySystem()
{
    // Runs once, even if the system asks more than once.
    if (m_endedBySystem)
        return;
    m_endedBySystem = true;
    // From here on, failures are logged instead of shown, including those inside FormClose.
    m_userPresent = false;
    guarded("EndBySystem", [this] {
        // The read-out exists only after FormCreate made it, and the system may end the program
        // earlier.
        if (m_readOut)
            EndReadOutQuietly();
    });
    FormClose();
}

void TMainForm::tellFailure(const QString &where, const QString &sentence, const QString &reason)
{
    // Shows a message while the user is present, else only writes the log.
    if (m_userPresent)
        FailureNotice::Tell(this, where, sentence, reason);
    else
        FailureNotice::Log(where, sentence, reason);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // FormClose ends the process; the accept below matters only if it returns.
    FormClose();
    event->accept();
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Corrects the size once. For example, a client area of 979 by 650 makes the window grow by 20
    // pixels in height.
    if (!m_shownOnce) {
        // The menu bar's height is known for sure only now; the client area keeps its size.
        m_shownOnce = true;
        const QSize client = centralWidget()->size();
        if (client != QSize(kClientWidth, kClientHeight))
            resize(size() + QSize(kClientWidth, kClientHeight) - client);
    }
    // Shows caused by the window system, such as a restore, do not start a read-out.
    if (!event->spontaneous())
        guarded("FormShow", [this] { FormShow(); });
}

void TMainForm::SetMainCap()
{
    // Built as the application name, the version and the project folder, e.g. "DVAccessCTRL -
    // <version>: <folder>".
    setWindowTitle(kAppName + QLatin1String(" - ") + TdmCStuff::GetAppVersionStr() + QLatin1String(": ")
                   + DataModuleDVS->ProjDir);
}

void TMainForm::OpenProject()
{
    // An empty folder leaves the lists and tables as they are.
    if (DataModuleDVS->ProjDir.isEmpty())
        return;
    // SelectProject ended the read-out before, but the single module's read-out at the first link
    // may have started since, under a message shown while the old project was put away.
    EndReadOutQuietly();
    // Cleared first, so a refusal from an earlier project never shows under this one.
    m_membersRefused.clear();
    // Whatever follows, no module or code of the project before may stay on screen.
    emptyProjectLists();
    if (!projectFolderExists()) {
        // Opening the tables would make half tables and a stray settings file where the folder was.
        TOpenDataSets::QUVClose();
        TOpenDataSets::MembersClose();
        // The tables are closed before the throw, so FormCreate or the settings form tells the
        // missing folder.
        throw FileSystemError(folderGone(DataModuleDVS->ProjDir));
    }
    TOpenDataSets::MembersOpen();
    // Kept for SetTheTiles, which shows it if the member table cannot be used.
    m_membersRefused = TOpenDataSets::OpenError();
    TOpenDataSets::QUVOpen();
    // One message for the project, however many of its files could not be written.
    const QString notWritable = !TOpenDataSets::MembersWriteBackError().isEmpty() ? TOpenDataSets::MembersWriteBackError()
                                                                                  : TOpenDataSets::NewFileWriteError();
    if (!notWritable.isEmpty())
        AppSeams::ShowMessage(this, FailureNotice::Text(FailureNotice::ProjectNotWritable, notWritable));
    if (dmTheLocations) {
        dmTheLocations->TheProjectIniFileName = joinPath(DataModuleDVS->ProjDir, QStringLiteral("ProjSett.ini"));
        if (TIniFile *previous = dmTheLocations->TheProjectIni.get()) {
            // A previous project on a read-only medium must not keep the next one from opening.
            // One whose folder has gone is never made again, so nothing is written there.
            try {
                // Only a previous file whose folder still exists is written.
                if (QFileInfo(QFileInfo(previous->FileName()).absolutePath()).isDir())
                    previous->UpdateFile();
            } catch (const FileSystemError &e) {
                logLine(QStringLiteral("Fout bij bewaren ProjSett.ini: ") + e.message());
            }
            dmTheLocations->TheProjectIni.reset();
        }
        // The new project's settings file is made even when the folder holds none yet.
        dmTheLocations->TheProjectIni = std::make_unique<TIniFile>(dmTheLocations->TheProjectIniFileName);
    }
    // Fills the module list from the member table just opened.
    SetTheTiles();
}

void TMainForm::emptyProjectLists()
{
    {
        // Blocked so that clearing starts no lbSelectChange and no read-out.
        const QSignalBlocker blocker(lbSelect);
        lbSelect->clear();
    }
    {
        const QSignalBlocker blocker(lbCodes);
        lbCodes->clear();
    }
    // The member id that the code list belongs to is forgotten along with the list.
    m_codesMemberID.clear();
    ClearTheEdits();
    loCodeSettings->setEnabled(false);
    btnPrint->setEnabled(false);
}

void TMainForm::tellProjectNotOpened(const QString &reason)
{
    FailureNotice::Tell(this, QStringLiteral("OpenProject"), FailureNotice::ProjectNotOpened, reason);
}

void TMainForm::dropTablesOfVanishedProject(const char *where)
{
    QString goneFolder;
    bool changed = false;
    for (TClientDataSet *table : {&DataModuleDVS->cdsQUV, &DataModuleDVS->cdsMembers}) {
        // A table that is closed or has no file name has nothing to lose.
        if (!table->Active() || table->FileName().isEmpty())
            continue;
        const QString folder = QFileInfo(table->FileName()).absolutePath();
        // A table whose folder still exists stays open and is closed by the caller as usual.
        if (QFileInfo(folder).isDir())
            continue;
        // The last folder found is used in the message, written with a trailing delimiter.
        goneFolder = IncludeTrailingPathDelimiter(folder);
        // Once a changed table is found, later tables are still dropped but no longer checked.
        changed = changed || table->ChangedSinceLoad();
        TOpenDataSets::DropADataSet(*table);
    }
    // When the dropped tables held no changes, nothing is told.
    if (!changed)
        return;
    tellFailure(QString::fromLatin1(where), FailureNotice::ChangesNotSaved, folderGone(goneFolder));
}

void TMainForm::closeTable(const char *where, TClientDataSet &table, const std::function<void()> &close,
                           const QString &failure)
{
    try {
        // Only file system errors are handled here; others reach the caller.
        close();
    } catch (const FileSystemError &e) {
        // A table that can never be written (a read-only medium) must not keep another project
        // from being chosen: what it held is lost, and the user is told so.
        tellFailure(QString::fromLatin1(where), failure, e.message());
        // The table is dropped without saving, so the next open starts clean.
        TOpenDataSets::DropADataSet(table);
    }
}

void TMainForm::SelectProject()
{
    EndReadOutQuietly();
    // Otherwise the close below fails at every try and the user never reaches the dialog.
    dropTablesOfVanishedProject("SelectProject");
    closeTable("SelectProject", DataModuleDVS->cdsQUV, [] { TOpenDataSets::QUVClose(); }, FailureNotice::CodesNotSaved);
    closeTable("SelectProject", DataModuleDVS->cdsMembers, [] { TOpenDataSets::MembersClose(); },
               FailureNotice::ModulesNotSaved);
    // Starts in the data folder; the user picks an XML file, and its folder becomes the project.
    const QString chosen = AppSeams::OpenFileName(this, QStringLiteral("*.xml"),
                                                  dmTheLocations ? dmTheLocations->TheDataFolder : QString());
    // On cancel ProjDir keeps its old value, but the tables are already closed and that value is
    // written back below.
    if (!chosen.isEmpty())
        DataModuleDVS->ProjDir = IncludeTrailingPathDelimiter(QFileInfo(chosen).absolutePath());
    if (TIniFile *ini = appIni()) {
        ini->WriteString(QStringLiteral("path"), QStringLiteral("ProjDir"), DataModuleDVS->ProjDir);
        // The chosen project still opens for this run; only the next start will not know it.
        try {
            ini->UpdateFile();
        } catch (const FileSystemError &e) {
            FailureNotice::Tell(this, QStringLiteral("SelectProject"), FailureNotice::ProjectChoiceNotSaved, e.message());
        }
    }
    SetMainCap();
    // Set only while the settings form is open, so the form's path field follows the choice.
    if (ConfigFormShowPath)
        ConfigFormShowPath(DataModuleDVS->ProjDir);
}

void TMainForm::ShowConfig()
{
    // Nothing happens when the holder is empty.
    if (ConfigFormRunner)
        ConfigFormRunner(*this);
}

void TMainForm::ClearTheEdits()
{
    edCode->clear();
    showCodeName(QString());
    m_heldCode.clear();
    updateHeldCodeHint();
}

void TMainForm::mCloseClick()
{
    // Goes through closeEvent, so FormClose runs.
    close();
}

void TMainForm::mSettingsClick()
{
    ShowConfig();
}

void TMainForm::btnConfigClick()
{
    ShowConfig();
}

void TMainForm::timerNowTimer()
{
    const QDate today = Clock::today();
    // Runs once per new day: the first call always passes, and a clock set back never reopens the
    // log.
    if (m_logDate.isValid() && today <= m_logDate)
        return;
    m_logDate = today;
    // A day log that cannot be read is told; a later day tries again.
    if (dmCStuff && !dmCStuff->SetLogListFileName()) {
        FailureNotice::Tell(this, QStringLiteral("timerNowTimer"),
                            QStringLiteral("Het logboek %1 kan niet gelezen worden. Er wordt niets in geschreven.")
                                .arg(dmCStuff->LoglistName),
                            dmCStuff->LoglistReadError);
    }
}

void TMainForm::timerProgrammedTimer()
{
    panProgrammed->hide();
    // Stopped so that the panel is hidden once per start.
    timerProgrammed->stop();
    lblProgCode->clear();
}

void TMainForm::UpdateResult(bool UpdateReady, const QString &, const QString &DLFW, const QString &DLFM)
{
    // The release argument is unused; only the download names are kept.
    if (UpdateReady) {
        imgUpdateNOK->show();
        lblUpdate->setText(QStringLiteral("NOK"));
        DownLoadFileWindows = DLFW;
        // A non-empty DownLoadFileMac makes FormClose start the download when the program ends.
        DownLoadFileMac = DLFM;
        btnUpdate->setToolTip(
            QStringLiteral("Een nieuwere versie wordt gedownload bij het afsluiten van dit programma"));
    } else {
        imgUpdateOK->show();
        lblUpdate->setText(QStringLiteral("OK"));
        btnUpdate->setToolTip(QStringLiteral("Je gebruikt op dit moment de recentste versie"));
    }
}

// --- Bus monitor and connection handling ------------------------------------------------------

void TMainForm::SetConnection()
{
    // An empty host starts no connection.
    if (dmBusConnection && !LanHost.isEmpty())
        dmBusConnection->SetConnection(LanHost, LanPort);
}

void TMainForm::TranslateData(quint8 LSB, quint8 MSB)
{
    // The high byte holds the function in its upper nibble and the group in its lower: MSB 0x4A
    // gives function 4 and group 10, and LSB 35 is the address.
    const int function = MSB >> 4;
    const int group = MSB & 0x0F;
    // The index is at most 15, since a byte shifted right by four cannot exceed that.
    FunctionMon = dmCStuff ? dmCStuff->FunctionList[function] : QString::number(function);
    AddressMon = LSB;
    GroupMon = group;
    // Reset for each telegram, so an earlier line's name never carries over.
    NameMon = QStringLiteral(" ");
    IDMon = QStringLiteral(" ");
    if (!lowByteIsNoAddress(function)) {
        // An unknown sender, or no open project, gets the blank name too, never an earlier line's.
        if (const SenderLookup::Sender *sender = m_senders->Find(group, LSB)) {
            NameMon = sender->Name;
            IDMon = sender->MemberID;
        }
    }
    // The monitor receives the raw bytes and the name, with the time of day.
    m_monitorModel->Append(LSB, MSB, NameMon, Clock::timeOfDay());
    // The collector sees every telegram, after the monitor line has been added.
    ReadOutCollector(LSB, MSB);
}

void TMainForm::ConnectEvent()
{
    imgConnected->show();
    imgDisconnected->hide();
    lblConnection->setText(QStringLiteral("Verbonden"));
    // Only the first link of the run reads out the one module; a reconnect starts nothing.
    if (std::exchange(m_readOutAtConnect, false) && !m_readOutRan && showsOneModule() && dmBusConnection
        && dmBusConnection->Connected())
        ReadOutModule();
}

void TMainForm::DisconnectEvent()
{
    imgDisconnected->show();
    imgConnected->hide();
    lblConnection->setText(QStringLiteral("Niet verbonden"));
    // Only a running read-out is ended; an idle one needs nothing.
    if (m_readOut->Running()) {
        // Later, not inside the link's own reset: the message it may show runs an event loop.
        QTimer::singleShot(0, this, [this] { guarded("DisconnectEvent", [this] { endReadOutWithoutLink(); }); });
    }
}

void TMainForm::EraseBusMonitorEvent()
{
    // Triggered by the bus module; clears the same model as the wiper button.
    m_monitorModel->Clear();
}

void TMainForm::TimerReconnectTimer()
{
    // A link that is up is left alone.
    if (dmBusConnection && !dmBusConnection->Connected())
        SetConnection();
}

void TMainForm::mConnectClick()
{
    SetConnection();
}

void TMainForm::mDisconnectClick()
{
    // The read-out is ended before the link it runs over is reset.
    EndReadOutQuietly();
    if (dmBusConnection)
        dmBusConnection->ResetConnection();
}

void TMainForm::btnEraseBusMonClick()
{
    m_monitorModel->Clear();
}

void TMainForm::imgPanTryToConnectClick()
{
    showReadOutHold(ReadOutHold::Waiting);
    // Lets the new hold state paint at once, before control returns.
    QApplication::processEvents();
}

// --- Keypad module list ------------------------------------------------------------------------

void TMainForm::SetTheTiles()
{
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    try {
        // Single-module mode needs a member id; with an empty id every QUV and YEZ module is
        // listed.
        if (Only1Module && !O1MMemberID.isEmpty()) {
            // The list is hidden and not rebuilt; the filter leaves the one member as the current
            // record.
            lbSelect->hide();
            CodeSite::Send(QStringLiteral("Only1Module actief"));
            // The id is matched as written: a * in it is no wildcard here.
            members.SetFilterOptions(FilterOption::CaseInsensitive | FilterOption::NoPartialCompare);
            QString id = O1MMemberID;
            // Quotes are doubled for the filter text: an id A'1 becomes MemberID = 'A''1'.
            members.SetFilter(QLatin1String("MemberID = '") + id.replace(QLatin1Char('\''), QLatin1String("''"))
                              + QLatin1Char('\''));
            members.SetFiltered(true);
        } else {
            CodeSite::Send(QStringLiteral("Only1Module Niet actief"));
            members.SetFilterOptions(FilterOption::CaseInsensitive);
            // Without NoPartialCompare, the * lets any version that begins with QUV or YEZ pass.
            members.SetFilter(QStringLiteral("(Version = 'QUV*') or(Version = 'YEZ*')"));
            members.SetFiltered(true);
            buildModuleList();
        }
    } catch (...) {
        // A member file that was refused says why, under the message that it could not be used.
        AppSeams::ShowMessage(this, m_membersRefused.isEmpty()
                                        ? QStringLiteral("Bestand niet gevonden")
                                        : FailureNotice::Text(QStringLiteral("Bestand niet gevonden"), m_membersRefused));
        AppSeams::ShowMessage(this, QStringLiteral("ModuleData not found\r RUdez-Error 004"));
        logLine(QStringLiteral("RUdez-Error 004"));
    }
}

void TMainForm::buildModuleList()
{
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    // The program's own selections are no choice of the user: they start no read-out.
    const QSignalBlocker blocker(lbSelect);
    // Runs on success and on failure: updates back on, the table rewound, row 0 selected while
    // signals are still blocked, so no read-out starts.
    const auto finish = [&] {
        lbSelect->setUpdatesEnabled(true);
        if (members.Active())
            members.First();
        lbSelect->setCurrentRow(0);
        lbSelect->show();
    };
    try {
        members.First();
        lbSelect->clear();
        lbSelect->setUpdatesEnabled(false);
        // The pictures are taken once from the code panel for use as list icons.
        const QPixmap keypad = imgQuv->pixmap();
        const QPixmap other = imgYEZ->pixmap();
        for (; !members.Eof(); members.Next()) {
            auto *item = new QListWidgetItem(members.FieldByName(QStringLiteral("Name")).AsString());
            // Shown below the name as group.address (version), e.g. group 2, address 17, version
            // QUV1 gives "2.17 (QUV1)".
            item->setData(ListItemDelegate::DetailRole,
                          QString::number(members.FieldByName(QStringLiteral("Group")).AsInteger()) + QLatin1Char('.')
                              + QString::number(members.FieldByName(QStringLiteral("Address")).AsInteger())
                              + QLatin1String(" (") + members.FieldByName(QStringLiteral("Version")).AsString()
                              + QLatin1Char(')'));
            item->setData(MemberIDRole, members.FieldByName(QStringLiteral("MemberID")).AsString());
            // Modules of MemberType 6 get the first keypad picture; every other type gets the
            // second.
            item->setData(Qt::DecorationRole,
                          members.FieldByName(QStringLiteral("MemberType")).AsInteger() == 6 ? keypad : other);
            lbSelect->addItem(item);
        }
    } catch (...) {
        finish();
        // Rethrown after clean-up, so SetTheTiles shows its message.
        throw;
    }
    finish();
}

void TMainForm::lbSelectChange()
{
    QListWidgetItem *item = lbSelect->currentItem();
    // No current item, e.g. on a cleared list, does nothing.
    if (!item)
        return;
    // An exact match: a partial one could land on a member whose id merely begins with this one,
    // and the read-out and programming would then go to the wrong module.
    if (!DataModuleDVS->cdsMembers.Locate(QStringLiteral("MemberID"), item->data(MemberIDRole).toString()))
        return;
    // The code list starts again at its first row for the newly chosen module.
    lbCodes->setCurrentRow(0);
    // Without a link, selecting a module only moves the table's current record.
    if (dmBusConnection && dmBusConnection->Connected())
        ReadOutModule();
}

void TMainForm::writeSingleModuleSettings()
{
    // Without a settings file the choice holds for this run only.
    if (TIniFile *ini = appIni()) {
        ini->WriteBool(QStringLiteral("O1M"), QStringLiteral("Only1Module"), Only1Module);
        ini->WriteString(QStringLiteral("O1M"), QStringLiteral("O1MMemberID"), O1MMemberID);
        // The choice still holds for this run; only the next start will not know it.
        try {
            ini->UpdateFile();
        } catch (const FileSystemError &e) {
            FailureNotice::Tell(this, QStringLiteral("SingleModule"), FailureNotice::ModuleChoiceNotSaved, e.message());
        }
    }
}

void TMainForm::mOnly1ModuleClick()
{
    QListWidgetItem *item = lbSelect->currentItem();
    // Needs a selected row; otherwise the menu item does nothing.
    if (lbSelect->currentRow() == -1 || !item)
        return;
    O1MMemberID = item->data(MemberIDRole).toString();
    Only1Module = true;
    writeSingleModuleSettings();
    // Rebuilds the view at once in the chosen mode.
    SetTheTiles();
}

void TMainForm::mAllModulesClick()
{
    O1MMemberID.clear();
    Only1Module = false;
    writeSingleModuleSettings();
    SetTheTiles();
}

void TMainForm::btnRefreshClick()
{
    // Without a link the button does nothing.
    if (dmBusConnection && dmBusConnection->Connected())
        ReadOutModule();
}

// --- Manual, web links and about box -----------------------------------------------------------

void TMainForm::connectHelpAndAbout()
{
    // Each handler runs without tellUser, so its failures only reach the log.
    connect(imgBtnHelp, &ClickImage::clicked, this, [this] { guarded("imgBtnHelpClick", [this] { imgBtnHelpClick(); }); });
    connect(mHelpme, &QAction::triggered, this, [this] { guarded("mHelpmeClick", [this] { mHelpmeClick(); }); });
    connect(imgAbout, &ClickImage::clicked, this, [this] { guarded("imgAboutClick", [this] { imgAboutClick(); }); });
    connect(mAbout, &QAction::triggered, this, [this] { guarded("mAboutClick", [this] { mAboutClick(); }); });
}

void TMainForm::imgBtnHelpClick()
{
    // The help image and the help menu item both open the same introduction page.
    THelpFiles::ShowHelp(QStringLiteral("Introductie.html"));
}

void TMainForm::mHelpmeClick()
{
    THelpFiles::ShowHelp(QStringLiteral("Introductie.html"));
}

void TMainForm::imgAboutClick()
{
    // The about picture and the about menu item both open the same about box.
    TAbout::ShowAbout(this);
}

void TMainForm::mAboutClick()
{
    TAbout::ShowAbout(this);
}
