// The program as its main runs it, for SystemEndingTest to end by a signal: the same start-up,
// with a driver that waits for the first decoded read-out, programs slot 2 ("Signaal", 2468),
// makes a newer release known and, as its argument asks, leaves a message box ("box") or the
// settings form ("settings") open, or keeps the window busy for two minutes ("stuck"). It then writes "ready" on standard output. Message boxes,
// questions and launched commands are written there too ("message: ...", "question: ...",
// "launch: ..."); boxes and questions are still shown and wait for an answer.

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/SystemEnding.h"
#include "app/uMainForm.h"

namespace {

void say(const QString &line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

void leaveReady(const QString &mode)
{
    MainForm->lbCodes->setCurrentRow(1);
    MainForm->LoadCodes();
    MainForm->edCodeName->setText(QStringLiteral("Signaal"));
    MainForm->edCode->setText(QStringLiteral("2468"));
    MainForm->ProgramCode();
    MainForm->DownLoadFileMac = QStringLiteral("mac.dmg");
    if (mode == QLatin1String("stuck")) {
        // Nothing the signal writes is read while this runs.
        say(QStringLiteral("ready"));
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return;
    }
    // Said from inside the dialog's own event loop, once it runs.
    QTimer::singleShot(0, [] { say(QStringLiteral("ready")); });
    if (mode == QLatin1String("box"))
        AppSeams::ShowMessage(MainForm, QStringLiteral("Even geduld"));
    else if (mode == QLatin1String("settings"))
        MainForm->ShowConfig();
}

// Waits for the print button, which only a decoded read-out enables first.
class DecodeWatch : public QObject
{
public:
    explicit DecodeWatch(QString mode) : m_mode(std::move(mode)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::EnabledChange && MainForm && watched == MainForm->btnPrint
            && MainForm->btnPrint->isEnabled()) {
            m_done = true;
            // Not inside the decoding, which runs in the hand-over of a telegram.
            QTimer::singleShot(0, [mode = m_mode] { leaveReady(mode); });
        }
        return false;
    }

private:
    QString m_mode;
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    SystemEnding::Install();

    const auto showMessage = AppSeams::ShowMessage;
    AppSeams::ShowMessage = [showMessage](QWidget *parent, const QString &text) {
        say(QStringLiteral("message: ") + text);
        showMessage(parent, text);
    };
    const auto askQuestion = AppSeams::AskQuestion;
    AppSeams::AskQuestion = [askQuestion](QWidget *parent, const QString &text) {
        say(QStringLiteral("question: ") + text);
        return askQuestion(parent, text);
    };
    AppSeams::LaunchCommand = [](const QString &program, const QStringList &arguments) {
        say(QStringLiteral("launch: ") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        return true;
    };

    DecodeWatch watch(mode);
    app.installEventFilter(&watch);
    AppModules::CreateAll();
    MainForm->show();
    return QApplication::exec();
}
