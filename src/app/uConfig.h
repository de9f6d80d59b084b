#pragma once

#include <functional>

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ClickImage;
class TMainForm;

// The settings form: the bus gateway's connection and the project folder, behind a fixed access
// code. One form is made for each showing. Every way of closing it (OK, Esc, the window's own
// close) runs the close question and then FormClose, which stores the connection settings and
// connects or drops the bus link.
//
// User-interface thread only; no handler lets an error escape.
class TConfig : public QDialog
{
    Q_OBJECT

public:
    TConfig(TMainForm &mainForm, QWidget *parent = nullptr);

    // Shows a new form modally over the main window and frees it afterwards; ends the process when
    // the user chose to quit rather than pick a project.
    static void Execute(TMainForm &mainForm);

    void FormCreate();
    void FormShow();
    void edCodeChangeTracking();
    void btnConfigClick();
    void cbLanConChange();
    void btnChooseProjectClick();
    void btnSaveClick();
    void Image5Click();
    bool FormCloseQuery();
    void FormClose();

    bool TheCodeIsValid() const { return m_theCodeIsValid; }
    // The user answered the close question with Yes: the program is to end.
    bool QuitRequested() const { return m_quitRequested; }

    QLabel *Image6 = nullptr;
    ClickImage *Image5 = nullptr;
    QTabWidget *tcMain = nullptr;
    QWidget *tiCode = nullptr;
    QWidget *tiLanConnection = nullptr;
    QWidget *tiProjectLocation = nullptr;
    QLabel *lblNotice = nullptr;
    QLineEdit *edCode = nullptr;
    QPushButton *btnConfig = nullptr;
    QCheckBox *cbLanCon = nullptr;
    QLineEdit *edLanHost = nullptr;
    QLineEdit *edLanPort = nullptr;
    QLineEdit *edPath = nullptr;
    QPushButton *btnChooseProject = nullptr;
    QWidget *panBottom = nullptr;
    QPushButton *btnSave = nullptr;
    QLabel *lblCompname = nullptr;
    QLabel *lblUser = nullptr;
    QLabel *lblTryToConnect = nullptr;

    static const QString AccessCode;

public slots:
    // Esc goes the way of the OK button.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    QWidget *buildCodeTab();
    QWidget *buildLanTab();
    QWidget *buildProjectTab();
    void CodeIsValid();
    void guarded(const std::function<void()> &handler);

    TMainForm &m_mainForm;
    bool m_theCodeIsValid = false;
    bool m_quitRequested = false;
};
