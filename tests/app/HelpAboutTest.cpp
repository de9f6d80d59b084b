// The manual and site addresses handed to the desktop's opener, the download address, and the
// about box.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/AppSeams.h"
#include "app/ClickImage.h"
#include "app/DVC_UpdateCheck.h"
#include "app/DVC_HelpFiles.h"
#include "app/WebAddresses.h"
#include "app/uAboutFMX.h"
#include "app/uConfig.h"
#include "app/uMainForm.h"
#include "data/DVC_CStuff.h"
#include "platform/TIniFile.h"

using namespace apptest;

namespace {

// Shows the about box and clicks one of its clickable parts.
void onAboutBoxClick(ClickImage *TAbout::*part)
{
    // The about box is modal, so mAboutClick blocks in the box's own event loop; this zero-delay
    // timer fires inside that loop, finds the box as the active modal widget, emits the chosen
    // part's clicked signal and then presses Close so mAboutClick can return. A pointer to member
    // lets one helper serve imgLogo, lblSite and lblIcons8.
    QTimer::singleShot(0, [part] {
        auto *box = qobject_cast<TAbout *>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no modal about box";
            return;
        }
        // The part's effect, a launch, is recorded before the box closes, so the test sees it once
        // mAboutClick returns.
        emit (box->*part)->clicked();
        box->btnClose->click();
    });
    MainForm->mAboutClick();
}

} // namespace

class HelpAboutTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The expected manual addresses are built on this base: "/Manual/DVAccessCTRL/..." is
        // appended to it, so a doubled slash from the closing slash written below would make them
        // differ.
        m_server = QStringLiteral("http://127.0.0.1:%1").arg(refusingPort());
        // Written with a closing slash, which the manual's paths do not double.
        pointWebServerAt(m_server + QLatin1Char('/'));
        // Site and IconSite are the addresses the about box's logo, site label and pictures credit
        // must open; UpdateFile puts them on disk before start() reads the settings.
        TIniFile ini(dataFolder() + QLatin1String("DVAccessCTRL.ini"));
        ini.WriteString("Web", "Site", "https://site.example/home");
        ini.WriteString("Web", "IconSite", "https://pictures.example/credit");
        ini.UpdateFile();
        writeProject({{"QUV1", 1, 5, "Voordeur", "QUV_45", 6}});
        writeSettings({.projDir = projectDir()});
        start();
        // Start-up effects are dropped, so each test compares only what its own actions caused.
        effects.clear();
    }

    // Runs act on the modal about box once it is shown, then closes it with its button.
    void onAboutBox(std::function<void(TAbout &)> act = {})
    {
        // The timer must be queued before the trigger that shows the box, since that call does not
        // return until Close is clicked here.
        QTimer::singleShot(0, [act] {
            auto *box = qobject_cast<TAbout *>(QApplication::activeModalWidget());
            if (!box) {
                ADD_FAILURE() << "no modal about box";
                return;
            }
            if (act)
                act(*box);
            box->btnClose->click();
        });
    }

    QString m_server;
};

TEST_F(HelpAboutTest, EachLinkOpensItsAddressAsTheOpenersOneArgument)
{
    const QString manual = m_server + QLatin1String("/Manual/DVAccessCTRL/");
    struct Case
    {
        const char *name;
        std::function<void()> click;
        QString address;
    };
    // The settings form is made on the stack only for its help picture, Image5, in the "settings
    // help" case.
    TConfig form(*MainForm, MainForm);
    const std::vector<Case> cases = {
        {"help picture", [] { emit MainForm->imgBtnHelp->clicked(); }, manual + "HTML/Introductie.html"},
        {"help menu (F1)", [] { MainForm->mHelpme->trigger(); }, manual + "HTML/Introductie.html"},
        {"settings help", [&] { emit form.Image5->clicked(); }, manual + "HTML/HetConfiguratiescherm.html"},
        {"manual as PDF", [] { THelpFiles::GetManualPDF(); }, manual + "PDF/DVAccessCTRL.pdf"},
        {"about logo", [] { onAboutBoxClick(&TAbout::imgLogo); }, "https://site.example/home"},
        {"about site", [] { onAboutBoxClick(&TAbout::lblSite); }, "https://site.example/home"},
        {"about pictures credit", [] { onAboutBoxClick(&TAbout::lblIcons8); }, "https://pictures.example/credit"},
    };
    EXPECT_EQ(MainForm->mHelpme->shortcut(), QKeySequence(Qt::Key_F1));
    // Each case clears effects and expects exactly one launch: xdg-open with the whole address as
    // its single argument.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        effects.clear();
        c.click();
        EXPECT_EQ(effects, QStringList{"launch: xdg-open " + c.address});
    }
}

TEST_F(HelpAboutTest, AnOpenerThatCannotStartIsToldWithItsAddressAndLogged)
{
    // A launch seam that records the call and reports failure, so the failure path runs: a message
    // naming the address, then a line in the day log.
    AppSeams::LaunchCommand = [this](const QString &program, const QStringList &arguments) {
        effects.append(QLatin1String("launch: ") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        return false;
    };
    const QString manual = m_server + QLatin1String("/Manual/DVAccessCTRL/HTML/Introductie.html");
    emit MainForm->imgBtnHelp->clicked();
    EXPECT_EQ(effects, (QStringList{"launch: xdg-open " + manual,
                                    "message: De pagina kon niet geopend worden: het programma xdg-open kon niet "
                                    "gestart worden.\r" + manual}));
    EXPECT_TRUE(logLines().last().contains(manual)) << logLines().last().toStdString();

    // The new release's download as the program closes: told, then the program still ends.
    effects.clear();
    // With a download name set, closing the window launches the download; the four effects are a
    // first one left unchecked, the failed launch, its message, and "exit: 0", which shows the
    // program still ends.
    MainForm->DownLoadFileMac = QStringLiteral("DVAccessCTRL.dmg");
    const QString download = TdmUpdateCheck::DownloadAddress(MainForm->DownLoadFileMac);
    MainForm->close();
    ASSERT_EQ(effects.size(), 4);
    EXPECT_EQ(effects[1], "launch: xdg-open " + download);
    EXPECT_EQ(effects[2], "message: De nieuwe versie kon niet gedownload worden: het programma xdg-open kon niet "
                          "gestart worden.\r" + download);
    EXPECT_EQ(effects[3], "exit: 0");
    EXPECT_TRUE(logLines().last().contains(download)) << logLines().last().toStdString();
}

TEST_F(HelpAboutTest, TheAboutBoxIsMadeOnceAndShowsNameVersionDateAndPlatform)
{
    // About is null until the box is first shown; the second opening, through imgAbout, must reuse
    // that same instance.
    ASSERT_EQ(About, nullptr);
    TAbout *first = nullptr;
    onAboutBox([&](TAbout &box) { first = &box; });
    MainForm->mAbout->trigger();
    ASSERT_NE(first, nullptr);

    TAbout *second = nullptr;
    onAboutBox([&](TAbout &box) { second = &box; });
    emit MainForm->imgAbout->clicked();
    EXPECT_EQ(second, first);
    EXPECT_EQ(About, first);

    EXPECT_EQ(About->windowTitle(), "About");
    EXPECT_EQ(About->lblAppName->text(), "DVAccessCTRL");
    EXPECT_EQ(About->lblAppVersion->text(), TdmCStuff::GetAppVersionStr());
    EXPECT_EQ(About->lblAppDate->text(), "29/05/2017");
    EXPECT_EQ(About->lblPlatform->text(), TAbout::PlatformText());
#if defined(Q_OS_LINUX) && Q_PROCESSOR_WORDSIZE == 8
    EXPECT_EQ(About->lblPlatform->text(), "Platform: Linux 64bit");
#endif
    // Showing the box without clicking its links launches and tells nothing.
    EXPECT_TRUE(effects.isEmpty());
}

TEST(DownloadAddressTest, TheNameIsOneEscapedSegmentOrNoAddressAtAll)
{
    const QString base = QStringLiteral("https://www.domivo.example/Software/");
    // The name is percent-encoded as one path segment: a space becomes %20, "?", "#" and "%" are
    // escaped, and "é" becomes its two UTF-8 bytes %C3%A9. An empty name, "." or "..", any slash
    // or backslash, and control characters, including U+0085, give no address at all.
    const std::pair<QString, QString> cases[] = {
        {"DVAccessCTRL.dmg", base + "DVAccessCTRL.dmg"},
        {"DVAccessCTRL 3.2.dmg", base + "DVAccessCTRL%203.2.dmg"},
        {"a?b#c%d.dmg", base + "a%3Fb%23c%25d.dmg"},
        {QString::fromUtf8("t\xc3\xa9st.dmg"), base + "t%C3%A9st.dmg"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../x.dmg", ""},
        {"dir/x.dmg", ""},
        {"..\\x.dmg", ""},
        {"x\n.dmg", ""},
        {"x\t.dmg", ""},
        {QString("x") + QChar(0x85) + ".dmg", ""},
    };
    for (const auto &[name, address] : cases)
        EXPECT_EQ(WebAddresses::Download(name), address) << name.toStdString();
}
