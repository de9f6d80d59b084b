/*
 * Builds the web addresses from settings read at each call. A missing settings object, or a blank
 * value, falls back to the default under the example domain. Server values lose trailing slashes,
 * and each path is added with its variable parts percent-escaped as single segments.
 */
#include "app/WebAddresses.h"

#include <QUrl>

#include "data/DVC_TheLocations.h"

namespace {

const QString kDefaultServer = QStringLiteral("https://www.domivo.example");

QString setting(const char *key, const QString &defaultValue)
{
    QString value = defaultValue;
    if (dmTheLocations && dmTheLocations->TheAppIni)
        value = dmTheLocations->TheAppIni->ReadString(QStringLiteral("Web"), QLatin1String(key), defaultValue).trimmed();
    // Values are trimmed, so a setting of only spaces also gives the default.
    return value.isEmpty() ? defaultValue : value;
}

// A server setting may be written with or without the closing slash; the paths bring their own.
QString server(const char *key)
{
    QString value = setting(key, kDefaultServer);
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

QString segment(const QString &text)
{
    // Escapes everything but unreserved characters, so "/" becomes "%2F" and "My App" becomes
    // "My%20App"; a name stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString WebAddresses::Server()
{
    return server("Server");
}

QString WebAddresses::DownloadServer()
{
    return server("DownloadServer");
}

QString WebAddresses::Site()
{
    return setting("Site", kDefaultServer + QLatin1Char('/'));
}

QString WebAddresses::IconSite()
{
    return setting("IconSite", kDefaultServer + QLatin1String("/pictures/"));
}

QString WebAddresses::ReleaseFile()
{
    return Server() + QLatin1String("/Software/Update.ini");
}

QString WebAddresses::ManualPage(const QString &appName, const QString &page)
{
    return Server() + QLatin1String("/Manual/") + segment(appName) + QLatin1String("/HTML/") + segment(page);
}

QString WebAddresses::ManualPDF(const QString &appName)
{
    return Server() + QLatin1String("/Manual/") + segment(appName) + QLatin1String("/PDF/") + segment(appName)
           + QLatin1String(".pdf");
}

QString WebAddresses::Download(const QString &fileName)
{
    // A rejected name gives an empty string, never an address outside the download folder.
    if (!IsPlainFileName(fileName))
        return QString();
    return DownloadServer() + QLatin1String("/Software/") + segment(fileName);
}

bool WebAddresses::IsPlainFileName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    for (const QChar c : fileName) {
        // Backslashes are refused as well as slashes, along with control characters.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}
