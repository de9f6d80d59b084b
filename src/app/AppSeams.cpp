#include "app/AppSeams.h"

#include <memory>

#include <unistd.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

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

AppSeams::CommandOutcome realRunCommand(const QString &program, const QStringList &arguments, int waitMs)
{
    AppSeams::CommandOutcome outcome;
    // On the heap: one that outlasts the wait must keep running, and a QProcess destroyed
    // earlier would kill it.
    auto process = std::make_unique<QProcess>();
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(waitMs))
        return outcome;
    outcome.started = true;
    if (!process->waitForFinished(waitMs)) {
        // Left to finish on its own; the application owns it until then.
        QProcess *running = process.release();
        running->setParent(QCoreApplication::instance());
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        return outcome;
    }
    outcome.finished = true;
    outcome.exitCode = process->exitCode();
    outcome.succeeded = process->exitStatus() == QProcess::NormalExit && outcome.exitCode == 0;
    outcome.standardError = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    return outcome;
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
std::function<AppSeams::CommandOutcome(const QString &, const QStringList &, int)> AppSeams::RunCommand =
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
