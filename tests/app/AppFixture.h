#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/AppSeams.h"
#include "support/TestSupport.h"

class QObject;
class TMainForm;

namespace apptest {

struct Member
{
    QString id;
    int group = 0;
    int address = 0;
    QString name;
    QString version;
    int type = 0;
};

struct Settings
{
    QString lanHost;  // empty: no connection is ever made
    int lanPort = 10001;
    bool lanCon = false;
    QString projDir;
    bool only1Module = false;
    QString o1mMemberId;
};

using dvtest::waitFor;

// What a stand-in for RunCommand calls to tell the outcome as the real seam does: after
// RunCommand has returned, from the event loop, and never once receiver is gone.
void tellLater(QObject *receiver, AppSeams::CommandDone done, const AppSeams::CommandOutcome &outcome);

// The bounds of the text in image (within area, when one is given): its gray pixels, so white
// ground and coloured pictures do not count. Empty when there is no text.
QRect textInk(const QImage &image, const QRect &area);
QRect textInk(const QImage &image);
// The bounds of text drawn in black in font with nothing to cut it.
QRect freeTextInk(const QFont &font, const QString &text);

// Folders, settings file and project of the test's own, and every outside effect of the
// application recorded instead of done.
class AppFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString sharedFolder() const { return m_root.path() + QLatin1String("/shared"); }
    QString dataFolder() const { return sharedFolder() + QLatin1String("/Domivo/"); }
    QString logFolder() const { return sharedFolder() + QLatin1String("/DMDV/"); }
    QString projectDir() const { return m_root.path() + QLatin1String("/Proj/"); }

    void writeSettings(const Settings &settings) const;
    // The maker's web server of the settings file (release file and manual).
    void pointWebServerAt(const QString &address) const;
    // A loopback port where nothing listens, held until the fixture ends, so no listener of a
    // test takes it over.
    quint16 refusingPort();
    // Writes Members.xml and QUV.xml in projectDir through the project's own table files.
    void writeProject(const std::vector<Member> &members) const;
    // Copies the project in projectDir to the folder given, which it makes.
    void copyProject(const QString &folder) const;
    // Posts a code line (slot 1, code 4711) to the open keypad table, as a read-out does.
    static void postCodeLine();

    // The program's start-up: every module, the main window last.
    void start();
    // The same with a window of a test's own making.
    void startWith(const std::function<TMainForm *()> &makeWindow);
    void restart();

    QStringList logLines() const;
    QStringList moduleIds() const;

    QStringList messages;  // texts of message boxes, in order
    // When set, a message box stays open until this holds, at most ModalMessageMs, running an event
    // loop of its own as a modal box does: what the program does meanwhile runs under the box.
    std::function<bool()> closeMessageWhen;
    static constexpr int ModalMessageMs = 5000;
    QStringList effects;   // "message: ...", "launch: program args", "run: program args", "exit: status"
    QString fileToChoose;  // what the file-open dialog answers
    int configShown = 0;
    std::function<void(TMainForm &)> onConfig;

private:
    QTemporaryDir m_root;
    std::vector<std::unique_ptr<dvtest::ClosedPort>> m_closedPorts;
};

} // namespace apptest
