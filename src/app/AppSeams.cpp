#include "app/AppSeams.h"

#include <memory>
#include <utility>

#include <unistd.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace {

QString displayText(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void realShowMessage(QWidget *parent, const QString &text)
{
    QMessageBox::information(parent, QString(), displayText(text));
}

bool realAskQuestion(QWidget *parent, const QString &text)
{
    // No is the default: a hasty Enter must not confirm.
    return QMessageBox::question(parent, QString(), displayText(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

QString realOpenFileName(QWidget *parent, const QString &filter, const QString &folder)
{
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

bool realLaunchCommand(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Tells the caller once what became of a command, and only while the caller is there.
class CommandReport
{
public:
    CommandReport(QObject *receiver, AppSeams::CommandDone done)
        : m_receiver(receiver), m_done(std::move(done))
    {
    }

    void tell(const AppSeams::CommandOutcome &outcome)
    {
        if (m_told)
            return;
        m_told = true;
        if (!m_receiver || !m_done)
            return;
        try {
            m_done(outcome);
        } catch (...) {
            // Called from a signal of the process or its timer: nothing may escape into Qt.
        }
    }

private:
    QPointer<QObject> m_receiver;
    AppSeams::CommandDone m_done;
    bool m_told = false;
};

void realRunCommand(const QString &program, const QStringList &arguments, int waitMs, QObject *receiver,
                    AppSeams::CommandDone done)
{
    // Owned by the application, not by the caller: one still running after the wait, or when the
    // caller goes, must keep running, and a QProcess destroyed earlier would kill it.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    auto report = std::make_shared<CommandReport>(receiver, std::move(done));

    // Queued: a start that fails at once is signalled inside start(), before the caller has
    // gone on.
    QObject::connect(
        process, &QProcess::errorOccurred, process,
        [process, report](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return; // a crash is told by finished, which follows
            report->tell({});
            process->deleteLater();
        },
        Qt::QueuedConnection);
    QObject::connect(process, &QProcess::finished, process,
                     [process, report](int exitCode, QProcess::ExitStatus exitStatus) {
                         AppSeams::CommandOutcome outcome;
                         outcome.started = true;
                         outcome.finished = true;
                         outcome.exitCode = exitCode;
                         outcome.succeeded = exitStatus == QProcess::NormalExit && exitCode == 0;
                         outcome.standardError = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                         report->tell(outcome);
                         process->deleteLater();
                     });
    auto *wait = new QTimer(process);
    wait->setSingleShot(true);
    // The caller tells the user how long it waited: a coarse timer may end the wait early.
    wait->setTimerType(Qt::PreciseTimer);
    QObject::connect(wait, &QTimer::timeout, process, [process, report] {
        AppSeams::CommandOutcome outcome;
        outcome.started = process->state() == QProcess::Running;
        report->tell(outcome);
    });
    process->start(program, arguments);
    // Counted from the start of the program, not from before it.
    wait->start(waitMs);
}

[[noreturn]] void realExitProcess(int status)
{
    ::_exit(status);
}

} // namespace

std::function<void(QWidget *, const QString &)> AppSeams::ShowMessage = realShowMessage;
std::function<bool(QWidget *, const QString &)> AppSeams::AskQuestion = realAskQuestion;
std::function<QString(QWidget *, const QString &, const QString &)> AppSeams::OpenFileName = realOpenFileName;
std::function<bool(const QString &, const QStringList &)> AppSeams::LaunchCommand = realLaunchCommand;
std::function<void(const QString &, const QStringList &, int, QObject *, AppSeams::CommandDone)> AppSeams::RunCommand =
    realRunCommand;
std::function<void(int)> AppSeams::ExitProcess = realExitProcess;

void AppSeams::Reset()
{
    ShowMessage = realShowMessage;
    AskQuestion = realAskQuestion;
    OpenFileName = realOpenFileName;
    LaunchCommand = realLaunchCommand;
    RunCommand = realRunCommand;
    ExitProcess = realExitProcess;
}
