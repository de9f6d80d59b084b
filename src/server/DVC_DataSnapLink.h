#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

#include "data/ProjectServerLink.h"
#include "server/TSQLConnection.h"

// The link to the project server: its connections and the download and upload of a whole project.
// The folders come from dmTheLocations, the server address from dmCStuff; day-log lines go to
// LogSink, which start-up connects to the day log.
//
// Local copy of a project: data folder + ProjectID. Staging folder of a download: log folder +
// ProjectID. Both hold "version.ini" (sections "version", "mobile" and "touch"), the project files,
// and one folder per screen inside "Mobile" and "Touch".
//
// The project data module owns the program's link (TDataModuleDVS::SetDataSnapLink, at start-up).
class TDataSnapLink : public TProjectServerLink
{
public:
    // What a download takes from the server at most: the bytes of one file (a project's table
    // files are a few MB at most), the bytes of all its files together, and the screens of each
    // kind (mobile, touch) that the server reports.
    static constexpr qint64 MaxFileBytes = qint64(64) * 1024 * 1024;
    static constexpr qint64 MaxTransferBytes = qint64(256) * 1024 * 1024;
    static constexpr int MaxScreensPerKind = 1000;

    struct TransferLimits
    {
        qint64 fileBytes = MaxFileBytes;
        qint64 transferBytes = MaxTransferBytes;
        int screensPerKind = MaxScreensPerKind;
    };

    TDataSnapLink();

    TDataSnapLink(const TDataSnapLink &) = delete;
    TDataSnapLink &operator=(const TDataSnapLink &) = delete;

    // Points SQLConnection1 at the server's TCP/IP or HTTP address and, when TryOpen, opens it.
    // True when the connection is open afterwards; a failed open is not raised.
    bool ConnectToDataSnap(bool TCPIP, bool TryOpen) override;

    // Both transfers open SQLConnection1 as it is set up, and close it when they end, however they
    // end. A ProjectID that CheckProjectID (ServerNames.h) refuses, or a connection that does not
    // open, raises before anything else happens. Any later error raises after the version file
    // has been written with the entries made so far; the files already written stay, so a
    // download that fails or is refused leaves in its staging folder what it fetched until then,
    // for the family's other programs that read that folder. A download empties its staging
    // folder at its start without following a link out of it, and never changes the local copy.
    //
    // A screen name (from the server, or a local screen folder's name on upload) is refused with a
    // GeneralError unless CheckScreenName (ServerNames.h) accepts it, before anything is written
    // for that screen: no folder, no file, no version entry, no file sent.
    //
    // A download holds to Limits. A file longer than Limits.fileBytes, a file that would take the
    // download past Limits.transferBytes, or a screen count above Limits.screensPerKind stops it
    // with a GeneralError that names the limit, e.g. "The project server sent more than 64 MiB
    // for Members.xml". A file is refused as soon as the answer's head announces too much, before
    // its body is read, and is written through SaveFile: a file that is refused or cannot be
    // written (a full disk included) is neither created nor replaced. A screen count is checked
    // before any folder or file is made for that kind of screen.
    //
    // A download copies the local copy's version file into the staging folder through SaveFile.
    // When that copy fails, the download goes on without it: the error's text goes to LogSink and
    // to OnShowMessage.
    void DataSnapServerProjectGET(const QString &ProjectID) override;
    void DataSnapServerProjectPUT(const QString &ProjectID) override;

    // The limits of a download; the constants above unless changed.
    TransferLimits Limits;

    TSQLConnection SQLConnection1;
    TSQLConnection DCSConnection;

    // Shows a message to the user in a modal message box; start-up fills it with the program's
    // message seam. Skipped while empty.
    std::function<void(const QString &text)> OnShowMessage;
};
