/*
 * Shows the about box: a TAbout dialog of fixed size, made once and kept in the global About.
 * ShowAbout creates it on the first call and shows it modally each time. The constructor builds
 * the widgets, then FormCreate fills in the program name, version, date and platform. Clicks on
 * the logo and the link labels open the configured site pages through THelpFiles, and OK accepts
 * the dialog.
 */
#include "app/uAboutFMX.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppPictures.h"
#include "app/ClickImage.h"
#include "app/DVC_HelpFiles.h"
#include "app/DialogPictures.h"
#include "app/WebAddresses.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"

// The one dialog ShowAbout reuses; the destructor resets it, so a deleted dialog is made anew.
TAbout *About = nullptr;

namespace {

constexpr int kClientWidth = 253;
constexpr int kClientHeight = 548;

QLabel *centredLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

ClickImage *linkLabel(const QString &text, QWidget *parent)
{
    auto *label = new ClickImage(parent);
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: blue"));
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

QString systemName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Mac OSX");
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    // Other kernels pass through as reported, in lower case; an empty kernel name falls back to
    // the product type.
    return kernel.isEmpty() ? QSysInfo::productType() : kernel;
}

} // namespace

TAbout::TAbout(QWidget *parent)
    : QDialog(parent)
{
    buildLayout();
    FormCreate();
}

TAbout::~TAbout()
{
    // Resets About only when it refers to this dialog, so another instance never clears it.
    if (About == this)
        About = nullptr;
}

void TAbout::ShowAbout(QWidget *parent)
{
    // Only the first call's parent is used; later calls reuse the dialog, whose texts were filled
    // once at construction.
    if (!About)
        About = new TAbout(parent);
    About->exec();
}

QString TAbout::PlatformText()
{
    // For example "Platform: Linux 64bit".
    return QLatin1String("Platform: ") + systemName() + QLatin1Char(' ') + QString::number(QSysInfo::WordSize)
           + QLatin1String("bit");
}

void TAbout::buildLayout()
{
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);

    imgLogo = new ClickImage(this);
    imgLogo->setPixmap(AppPictures::ProgramLogo(150));
    imgLogo->setCursor(Qt::PointingHandCursor);
    column->addWidget(imgLogo);

    lblAppName = centredLabel(QString(), this);
    QFont bold = lblAppName->font();
    bold.setBold(true);
    lblAppName->setFont(bold);
    lblAppVersion = centredLabel(QString(), this);
    lblAppDate = centredLabel(QString(), this);
    lblPlatform = centredLabel(QString(), this);
    for (QLabel *label : {lblAppName, lblAppVersion, lblAppDate, lblPlatform})
        column->addWidget(label);
    // The stretch pushes the maker's block and the button to the bottom of the fixed-height
    // dialog.
    column->addStretch();

    lblCompany = centredLabel(QStringLiteral("Domivo"), this);
    QFont large = bold;
    large.setPointSize(large.pointSize() + 6);
    lblCompany->setFont(large);
    lblStreet = centredLabel(QStringLiteral("Voorbeeldstraat 1"), this);
    lblCity = centredLabel(QStringLiteral("1000 AA Voorbeeldstad"), this);
    // The link shows only the host of the Site address, while a click opens the full address.
    lblSite = linkLabel(QUrl(WebAddresses::Site()).host(), this);
    lblEMail = centredLabel(QStringLiteral("info@domivo.example"), this);
    lblTel = centredLabel(QString(), this);
    // The telephone line is created empty and hidden.
    lblTel->hide();
    for (QLabel *label : {lblCompany, lblStreet, lblCity, static_cast<QLabel *>(lblSite), lblEMail, lblTel})
        column->addWidget(label);

    btnClose = new QPushButton(QIcon(DialogPictures::Ok(24)), QStringLiteral("OK"), this);
    column->addWidget(btnClose);
    lblIcons8 = linkLabel(QStringLiteral("Pictures drawn by the Domivo team"), this);
    column->addWidget(lblIcons8);

    // The logo and the site link open the same page.
    connect(imgLogo, &ClickImage::clicked, this, &TAbout::lblSiteClick);
    connect(lblSite, &ClickImage::clicked, this, &TAbout::lblSiteClick);
    connect(lblIcons8, &ClickImage::clicked, this, &TAbout::lblIcons8Click);
    connect(btnClose, &QPushButton::clicked, this, &TAbout::btnCloseClick);
}

void TAbout::FormCreate()
{
    // Without the locations module, the name and date stay empty.
    lblAppName->setText(dmTheLocations ? dmTheLocations->AppName : QString());
    lblPlatform->setText(PlatformText());
    lblAppVersion->setText(TdmCStuff::GetAppVersionStr());
    lblAppDate->setText(dmTheLocations ? dmTheLocations->TheAppVerDate : QString());
}

void TAbout::lblSiteClick()
{
    THelpFiles::ShowSite(WebAddresses::Site());
}

void TAbout::lblIcons8Click()
{
    THelpFiles::ShowSite(WebAddresses::IconSite());
}

void TAbout::btnCloseClick()
{
    // Accepting ends the exec in ShowAbout; the dialog is hidden, not deleted.
    accept();
}
