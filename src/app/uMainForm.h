#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDate>
#include <QMainWindow>
#include <QString>

#include "app/SenderLookup.h"
#include "data/KeypadLines.h"
#include "data/KeypadReadOut.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class BusMonitorModel;
class BusMonitorView;
class TClientDataSet;
class ClickImage;

// The main window: module list, code list, code panel, bus monitor and the bottom row, with the
// code-changed panel and the busy overlay floating above them. Its creation handler opens the
// project and connects the bus; its close handler writes the tables and ends the process, and so
// does an ending by the system, which the window takes from its creation on (SystemEnding).
//
// Everything runs on the user-interface thread. No handler lets an error escape: errors are
// logged to the day log list (and shown when the user started the action).
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Shows the settings form modally: TConfig::Execute; a test may set another.
    static std::function<void(TMainForm &)> ConfigFormRunner;
    // Shows a new project folder in an open settings form.
    std::function<void(const QString &ProjDir)> ConfigFormShowPath;

    // --- Program start-up and main window ---
    void FormCreate();
    void FormShow();
    void FormClose();
    // The system ends the program (SIGTERM, SIGHUP, SIGINT; see SystemEnding): the close, with
    // nobody there to answer. A read-out ends quietly, failures go to the day log only, no message
    // or question is shown, and the download of a newer release does not start. Also runs over
    // the close's own message, whose steps are done again where they were not; runs once.
    void EndBySystem();
    void SetMainCap();
    // Opens the tables of ProjDir and rebuilds the module list; nothing when ProjDir is empty. A
    // folder that is gone is a FileSystemError, with neither list showing the project before.
    void OpenProject();
    void SelectProject();
    void ShowConfig();
    void ClearTheEdits();
    void mCloseClick();
    void mSettingsClick();
    void btnConfigClick();
    void timerNowTimer();
    void timerProgrammedTimer();
    void UpdateResult(bool UpdateReady, const QString &RemoteRel, const QString &DLFW, const QString &DLFM);

    // --- Bus monitor and connection handling ---
    void SetConnection();
    void TranslateData(quint8 LSB, quint8 MSB);
    void ConnectEvent();
    void DisconnectEvent();
    void EraseBusMonitorEvent();
    void TimerReconnectTimer();
    void mConnectClick();
    void mDisconnectClick();
    void btnEraseBusMonClick();
    void imgPanTryToConnectClick();

    // --- Keypad module list ---
    void SetTheTiles();
    void lbSelectChange();
    void mOnly1ModuleClick();
    void mAllModulesClick();
    void btnRefreshClick();

    // --- Manual, web links and about box ---
    void imgBtnHelpClick();
    void imgAboutClick();
    void mAboutClick();
    void mHelpmeClick();

    // --- Keypad read-out and decoding (uMainFormCodes.cpp) ---
    // Starts the read-out of the current member row.
    virtual void ReadOutModule();
    // The read-out's part of every received telegram, after its monitor line: collects the dump,
    // and ends a read-out whose stream turns out mixed; a whole dump waits for its quiet.
    virtual void ReadOutCollector(quint8 LSB, quint8 MSB);
    // TimerRO's handler: the read-out's deadline came (the watchdog's tick, the request that waited,
    // the quiet after the answer, a stall, the time limit).
    void TimerROTimer();
    // Ends a read-out that the program itself cuts off (a new project, a link it resets) without
    // blaming the module; "Laad codes" is usable again.
    void EndReadOutQuietly();
    void StartCompare();
    QString ReadOutCode(int a, int b) const;
    // The running read-out's state, kept by KeypadReadOut.
    bool ReadItOut() const { return m_readOut->ReadItOut(); }
    int ReadCount() const { return m_readOut->ReadCount(); }
    int DownloadByte() const { return m_readOut->DownloadByte(); }
    int DownloadMax() const { return KeypadReadOut::DownloadMax; }
    int DetectCounter() const { return m_readOut->DetectCounter(); }
    KeypadReadOut &ReadOut() { return *m_readOut; }

    // --- Code list ---
    void SetCodeActionNr();
    void SetCodeNames();
    void LoadCodes();
    void LoadACode();
    void lbCodesChange();
    void lbCodesClick();

    // --- Code programming, erasing and printing ---
    bool CheckValidCode(const QString &code);
    void Edit2Typing();
    void ProgramCode();
    void EraseCode();
    void btnSaveCodeClick();
    void btnEraseCodeClick();
    void btnPrintClick();

    // The data value of a code-list item that holds its line of the print list.
    static constexpr int PrintableRole = Qt::UserRole + 2;

    BusMonitorModel *MonitorModel() const { return m_monitorModel; }

    // The data value of a module-list item that holds the member's MemberID.
    static constexpr int MemberIDRole = Qt::UserRole;

    // --- Components ---
    QWidget *loMain = nullptr;
    QListWidget *lbSelect = nullptr;
    QListWidget *lbCodes = nullptr;
    QWidget *loCode = nullptr;
    QWidget *loTop = nullptr;
    ClickImage *imgBtnHelp = nullptr;
    QLabel *imgLogo = nullptr;
    ClickImage *imgAbout = nullptr;
    QWidget *loCodeSettings = nullptr;
    QLabel *lblCodeName = nullptr;
    QLineEdit *edCodeName = nullptr;
    QLabel *lblCode = nullptr;
    QLineEdit *edCode = nullptr;
    QPushButton *btnSaveCode = nullptr;
    QPushButton *btnEraseCode = nullptr;
    QLabel *imgQuv = nullptr;
    QLabel *imgYEZ = nullptr;
    QLabel *lblWarning = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *loMonitor = nullptr;
    QWidget *loMonitorTop = nullptr;
    QToolButton *btnEraseBusMon = nullptr;
    QWidget *loConnection = nullptr;
    QLabel *imgConnected = nullptr;
    QLabel *imgDisconnected = nullptr;
    QLabel *lblConnection = nullptr;
    QToolButton *btnUpdate = nullptr;
    QLabel *imgUpdateNOK = nullptr;
    QLabel *imgUpdateOK = nullptr;
    QLabel *lblUpdate = nullptr;
    BusMonitorView *memMonitor = nullptr;
    QWidget *loBottom = nullptr;
    QToolButton *btnRefresh = nullptr;
    QToolButton *btnConfig = nullptr;
    QToolButton *btnPrint = nullptr;
    QWidget *panProgrammed = nullptr;
    QLabel *imgPanProgrammed = nullptr;
    QLabel *lblpanProgrammed = nullptr;
    QLabel *lblProgCode = nullptr;
    QWidget *panTryToConnect = nullptr;
    ClickImage *imgPanTryToConnect = nullptr;
    QLabel *lblTryToConnect = nullptr;
    QProgressBar *Busy = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *imgKey = nullptr;

    // Single shot and precise: wakes the read-out at its next deadline.
    QTimer *TimerRO = nullptr;
    QTimer *timerProgrammed = nullptr;
    QTimer *TimerReconnect = nullptr;
    QTimer *timerNow = nullptr;

    QMenu *mFile = nullptr;
    QAction *mSettings = nullptr;
    QAction *MenuItem1 = nullptr;
    QAction *mClose = nullptr;
    QMenu *mHelp = nullptr;
    QAction *mAbout = nullptr;
    QAction *MenuItem2 = nullptr;
    QAction *mHelpme = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *mConnect = nullptr;
    QAction *mDisconnect = nullptr;
    QAction *mEvents = nullptr;
    QAction *mOnly1Module = nullptr;
    QAction *mAllModules = nullptr;

    // --- Fields ---
    QString DownLoadFileMac;
    QString DownLoadFileWindows;
    int VerNr = 0;
    int CodeActionNr = 0;
    int SelectedCode = 0;
    QString Release;
    QString LanHost;
    int LanPort = 0;
    bool LanCon = false;
    QString FunctionMon;
    QString NameMon;
    QString IDMon;
    int AddressMon = 0;
    int GroupMon = 0;
    bool Only1Module = false;
    QString O1MMemberID;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void buildCodePanel();
    void buildMonitor();
    void buildBottomRow();
    void buildFloatingPanels();
    void buildMenus();
    void buildTimers();
    void connectHelpAndAbout();
    void fillBusEventSlots();
    bool projectFolderExists() const;
    // Empties the module list and the code list with its panel: no project is shown.
    void emptyProjectLists();
    // A settings file that exists but cannot be read is never written over: the user hears it once.
    void tellUnreadableSettings();
    // Logs why the project did not open and tells the user.
    void tellProjectNotOpened(const QString &reason);
    // The keypad and member tables of a project whose folder has gone can never be written: they
    // are closed without it. When they held changes, the user is told once and the day log keeps
    // it under where.
    void dropTablesOfVanishedProject(const char *where);
    // Logs a failure and, while a user is there, shows it (FailureNotice).
    void tellFailure(const QString &where, const QString &sentence, const QString &reason);
    // Runs close, which closes table and writes its file. A file that cannot be written is told
    // under the Dutch sentence failure (the day log keeps it under where), and the table is then
    // closed without writing it.
    void closeTable(const char *where, TClientDataSet &table, const std::function<void()> &close,
                    const QString &failure);
    void buildModuleList();
    void writeSingleModuleSettings();
    // Runs a handler; an error is written to the day log list and, when tellUser, shown.
    void guarded(const char *where, const std::function<void()> &handler, bool tellUser = false);

    QWidget *m_root = nullptr;
    BusMonitorModel *m_monitorModel = nullptr;
    std::unique_ptr<SenderLookup> m_senders;
    // The date of the day log file in use; none before the first tick of timerNow.
    QDate m_logDate;
    bool m_shownOnce = false;
    // False once the system ends the program: no message or question may wait for anyone.
    bool m_userPresent = true;
    bool m_endedBySystem = false;
    bool m_stopLogged = false;
    // A read-out has run since start-up; FormShow found a module to read out before the link was up.
    bool m_readOutRan = false;
    bool m_readOutAtConnect = false;
    // The bus monitor showed its last line when the newest rows came.
    bool m_monitorFollows = true;

    // --- Keypad read-out, code list and programming (uMainFormCodes.cpp) ---
    void connectCodeHandlers();
    QString currentMemberID() const;
    // How far a read-out holds the window. Busy: the overlay over the disabled window. Waiting:
    // the module was declared silent or the user left the overlay; the window is usable again,
    // but "Laad codes" stays off while a late answer can still be decoded. Ended: decoded,
    // discarded, disturbed, unfinished or cut off; "Laad codes" on.
    enum class ReadOutHold { Busy, Waiting, Ended };
    // The one place that shows or hides the busy state, for the start and every ending.
    void showReadOutHold(ReadOutHold hold);
    // Sends the request for the current member's dump.
    void sendReadOutRequest();
    // Runs TimerRO until the read-out's next deadline, or stops it when no read-out runs.
    void armReadOutTimer();
    // A read-out whose link went down can never get its dump whole: ends it, and tells the user
    // when the overlay was still waiting.
    void endReadOutWithoutLink();
    // Ends a read-out that will not be decoded; the message is shown only while the overlay still
    // waits, since a user who left it (or was told the module is silent) has moved on. The window
    // is set before the message shows, later when the call comes inside a telegram's hand-over.
    void endReadOutUndecoded(const QString &message, bool later = false);
    // Puts a slot's stored code into the code edit. A code the edit cannot take whole (a stored
    // value of 10 or 12 to 15 gives two digits) stays out of it, so no cut code is ever sent; the
    // edit then shows it as its placeholder, masked like the edit.
    void showHeldCode(const QString &code);
    void updateHeldCodeHint();
    QString m_heldCode;
    // Puts a slot's name into the name edit. What the user types or pastes never grows past what
    // the name line keeps, so what is shown is what is stored; a longer name the project already
    // holds is shown whole and kept as long as it is left unchanged, and cut to the line's width
    // at the user's first change.
    void showCodeName(const QString &name);
    // After the user's edit: anything but the name shown must fit the name line.
    void limitCodeName(const QString &text);
    QString m_shownCodeName;
    int codeNameWidth() const;
    // The code list shows the current member's slots; otherwise it is emptied and the user told.
    bool codeListIsCurrent();
    void showCodeChanged(const QString &heading);
    void tellLinkNotOk();
    // The chosen slot's lines, ready for the telegram that changes the slot: the code list is
    // current and the link is up (otherwise the user is told and nothing comes back), the bus
    // monitor is emptied and CodeActionNr points at the slot. Missing lines are a GeneralError.
    std::optional<KeypadLines> slotLinesToSend();
    // The member table is open with the one module the window reads out by itself.
    bool showsOneModule() const;
    std::unique_ptr<KeypadReadOut> m_readOut;
    // The member the code list shows.
    QString m_codesMemberID;
    // Why the project's member file was refused at its opening; empty when it opened.
    QString m_membersRefused;
    class UserPickFilter *m_codesPick = nullptr;
};

extern TMainForm *MainForm;
