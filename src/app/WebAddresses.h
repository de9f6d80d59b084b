#pragma once

#include <QString>

// The maker's web addresses. Each is a key of section "Web" in the application settings file, read
// at the moment it is needed, with a default under the reserved example domain:
//   Server          the web server of the release file and the manual (scheme and host)
//   DownloadServer  the server of the release downloads (scheme and host)
//   Site            the maker's site, a complete address
//   IconSite        the page about the program's pictures, a complete address
// The paths below the servers are fixed.
class WebAddresses
{
public:
    WebAddresses() = delete;

    static QString Server();
    static QString DownloadServer();
    static QString Site();
    static QString IconSite();

    // The release file of every application of the family.
    static QString ReleaseFile();
    // A page of the application's manual.
    static QString ManualPage(const QString &appName, const QString &page);
    static QString ManualPDF(const QString &appName);
    // The download of the file name, which becomes one escaped path segment; empty when the name
    // is no plain file name (empty, "." or "..", a path separator or a control character).
    static QString Download(const QString &fileName);
    static bool IsPlainFileName(const QString &fileName);
};
