#pragma once

#include <functional>

class QObject;

// An ending by the system: SIGTERM (a logout, a shutdown, kill), SIGHUP (the terminal closed) and
// SIGINT (Ctrl+C) end the program through its own ending, on the user-interface thread, instead
// of killing it where it stands.
//
// The signal handler itself only writes a byte into a socket pair; a socket notifier on the
// user-interface thread reads it and calls Trigger. Socket notifiers are served by every event
// loop, so the ending runs also while a modal dialog or message box has a nested loop of its own.
// Only the first signal ends the program this way; one of the three that comes while that ending
// runs changes nothing, unless it comes RepeatEndsAtOnceMs or more after the first: then the
// process ends at once by that signal's own default action, for an ending that does not finish.
// A signal the process was started with ignored (nohup, a background job) stays ignored.
//
// Install and SetHandler belong to the user-interface thread; the handler runs there. Nothing
// here throws.
class SystemEnding
{
public:
    SystemEnding() = delete;

    // Installs the handlers of the three signals; call once, after the application object exists.
    // False, with the signals left as they were, when the socket pair or the notifier could not be
    // made.
    static bool Install();
    // What ends the program, for as long as receiver lives (the main window sets it while it is
    // made). Without one, the day log's waiting lines are written and the process ends.
    static void SetHandler(QObject *receiver, std::function<void()> end);
    // Forgets the handler when receiver is the one set.
    static void ClearHandler(const QObject *receiver);
    // What the notifier runs when a signal came; tests call it to end as a signal would.
    static void Trigger();

    static constexpr int RepeatEndsAtOnceMs = 10000;
};
