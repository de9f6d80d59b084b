#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QObject;
class QWidget;

// The application's outside effects that tests replace: message boxes and questions, the
// file-open dialog, launching commands and ending the process. The clock and the folder roots
// have seams of their own (platform/Clock.h, platform/FolderRoots.h).
//
// Set them only on the user-interface thread; Reset() puts the real ones back.
class AppSeams
{
public:
    AppSeams() = delete;

    // A modal message box. A carriage return in the text starts a new line.
    static std::function<void(QWidget *parent, const QString &text)> ShowMessage;
    // A modal yes/no question; true for yes.
    static std::function<bool(QWidget *parent, const QString &text)> AskQuestion;
    // A modal file-open dialog; the chosen file's path, or empty when the user cancelled.
    static std::function<QString(QWidget *parent, const QString &filter, const QString &folder)> OpenFileName;
    // Starts a program with its arguments, each passed as one argument without a shell, and does
    // not wait for it. False when it could not be started.
    static std::function<bool(const QString &program, const QStringList &arguments)> LaunchCommand;
    // What became of a command that RunCommand started.
    struct CommandOutcome
    {
        bool started = false;
        bool finished = false;   // it ended within the wait
        bool succeeded = false;  // it ended normally with exit status 0
        int exitCode = -1;
        QString standardError;   // what it wrote there, without surrounding blanks
    };
    using CommandDone = std::function<void(const CommandOutcome &outcome)>;
    // Starts a program with its arguments, each passed as one argument without a shell, and
    // returns without waiting for it; its standard output is discarded. done is called once, on
    // the user-interface thread, when the program has ended, when it could not be started, or
    // when it is still running waitMs after the start; such a one is left to run on its own and
    // is not reported again. done belongs to receiver: it is not called once receiver is gone.
    // The real seam calls it only after RunCommand has returned; an exception from it is
    // swallowed.
    static std::function<void(const QString &program, const QStringList &arguments, int waitMs, QObject *receiver,
                              CommandDone done)>
        RunCommand;
    // Ends the process at once with the status: no destructor and no clean-up runs.
    static std::function<void(int status)> ExitProcess;

    static void Reset();
};
