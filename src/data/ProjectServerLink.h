#pragma once

#include <QString>

// The project data module's view of its link to the project server. The link itself, with its
// connections SQLConnection1 and DCSConnection, is built on the server client (src/server), which
// itself builds on this layer; so the program makes it at start-up and hands it to the module
// (TDataModuleDVS::SetDataSnapLink), which owns it from then on.
//
// Errors, threads and blocking are the link's: every call runs on the calling thread until the
// last server call has answered.
class TProjectServerLink
{
public:
    virtual ~TProjectServerLink() = default;

    // Points SQLConnection1 at the server's TCP/IP or HTTP address and, when TryOpen, opens it.
    // True when the connection is open afterwards.
    virtual bool ConnectToDataSnap(bool TCPIP, bool TryOpen) = 0;
    // Downloads the project into its staging folder under the log folder.
    virtual void DataSnapServerProjectGET(const QString &ProjectID) = 0;
    // Uploads the project's local copy in the data folder.
    virtual void DataSnapServerProjectPUT(const QString &ProjectID) = 0;

protected:
    TProjectServerLink() = default;
    TProjectServerLink(const TProjectServerLink &) = default;
    TProjectServerLink &operator=(const TProjectServerLink &) = default;
};
