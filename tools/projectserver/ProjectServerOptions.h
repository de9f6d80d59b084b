#pragma once

#include <functional>

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>

// How a stand-in project server is set up, and which faults it shows on purpose.
struct ProjectServerOptions
{
    // The folder that holds the projects; created when missing.
    QString root;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    // 0 takes a free port.
    quint16 port = 0;

    // Method name -> the number (from 1) of its call that answers with a server error.
    QHash<QString, int> failCall;
    // Method name -> the number (from 1) of its call whose stream answer stops halfway, after
    // which the connection is closed.
    QHash<QString, int> cutCall;
    // Method name (GetFile, GetFileMobiel, GetFileTouch) -> file numbers answered with no stream.
    QHash<QString, QSet<int>> noStream;
    // Names the GetMobielNaamVersie and GetTouchNaamVersie methods give for screens 0, 1, ... in
    // place of the stored ones; the screen counts grow to cover them, and their files answer with
    // a fixed text.
    QStringList hostileNames;
    // When 0 or more, every stream a GetFile, GetFileMobiel or GetFileTouch call answers with (a
    // stored file, or a hostile name's fixed text) is this many bytes of filler instead.
    qint64 hostileFileSize = -1;
    // With hostileFileSize: the head announces that many bytes, but no body follows and the
    // connection stays open, so a client that waits for the body waits until its time-out.
    bool hostileHeadOnly = false;
    // When 0 or more, GetMobiel and GetTouch report this many screens, whatever the store holds.
    int hostileScreenCount = -1;

    // Told about every call as it arrives, on the server's thread.
    std::function<void(const QString &call)> onCall;
};
