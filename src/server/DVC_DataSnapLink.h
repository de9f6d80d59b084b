#pragma once

#include <functional>

#include <QString>

#include "server/TSQLConnection.h"

// The link to the project server: its connections and the download and upload of a whole project.
// The folders come from dmTheLocations, the server address from dmCStuff.
//
// Local copy of a project: data folder + ProjectID. Staging folder of a download: log folder +
// ProjectID. Both hold "version.ini" (sections "version", "mobile" and "touch"), the project files,
// and one folder per screen inside "Mobile" and "Touch".
class TDataSnapLink
{
public:
    TDataSnapLink();

    TDataSnapLink(const TDataSnapLink &) = delete;
    TDataSnapLink &operator=(const TDataSnapLink &) = delete;

    // Points SQLConnection1 at the server's TCP/IP or HTTP address and, when TryOpen, opens it.
    // True when the connection is open afterwards; a failed open is not raised.
    bool ConnectToDataSnap(bool TCPIP, bool TryOpen);

    // Both transfers open SQLConnection1 as it is set up, and close it when they end, however they
    // end. A refused ProjectID, or a connection that does not open, raises before anything else
    // happens; any later error raises after the version file has been written with the entries
    // made so far. Files already written stay.
    void DataSnapServerProjectGET(const QString &ProjectID);
    void DataSnapServerProjectPUT(const QString &ProjectID);

    TSQLConnection SQLConnection1;
    TSQLConnection DCSConnection;

    // Shows a message to the user; a download uses it when it cannot copy the local version file.
    std::function<void(const QString &text)> OnShowMessage;
};
