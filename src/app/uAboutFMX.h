#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class ClickImage;

// The about box: the application's name, version, release date and platform, the maker's contact
// lines and links to the maker's site and to the page about the program's pictures. Made once, at
// the first request, and shown again on later ones; its labels keep the values of its making.
class TAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TAbout(QWidget *parent = nullptr);
    ~TAbout() override;

    // Makes the about box when there is none yet, then shows it modally.
    static void ShowAbout(QWidget *parent);
    // "Platform: " and the system the program runs on with its word size, e.g. "Linux 64bit".
    static QString PlatformText();

    void FormCreate();
    void lblSiteClick();
    void lblIcons8Click();
    void btnCloseClick();

    ClickImage *imgLogo = nullptr;
    QLabel *lblAppName = nullptr;
    QLabel *lblAppVersion = nullptr;
    QLabel *lblAppDate = nullptr;
    QLabel *lblPlatform = nullptr;
    QLabel *lblCompany = nullptr;
    QLabel *lblStreet = nullptr;
    QLabel *lblCity = nullptr;
    ClickImage *lblSite = nullptr;
    QLabel *lblEMail = nullptr;
    QLabel *lblTel = nullptr;
    QPushButton *btnClose = nullptr;
    ClickImage *lblIcons8 = nullptr;

private:
    void buildLayout();
};

// The one about box of the run; none before the first request.
extern TAbout *About;
