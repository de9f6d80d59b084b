#pragma once

#include <memory>

#include <QString>

#include "server/TDBXCommand.h"

class QIODevice;
class TDBXConnection;

// The project server's methods as local calls. Each call blocks until the server has answered and
// throws DataSnapError when the call fails or the server raises an error.
//
// A method's command is made on its first call and reused by every later one. Streams are the
// caller's on both sides: a stream handed to a Put method is only read, and a returned stream
// belongs to the caller (nullptr when the server sent none).
class TServerMethods1Client
{
public:
    // Throws GeneralError when connection is nullptr. The connection must outlive the proxy.
    explicit TServerMethods1Client(TDBXConnection *connection);
    ~TServerMethods1Client();

    TServerMethods1Client(const TServerMethods1Client &) = delete;
    TServerMethods1Client &operator=(const TServerMethods1Client &) = delete;

    QString GetProjects();
    int FileVersion(const QString &ProjectID, int FileNr);
    std::unique_ptr<QIODevice> GetFile(const QString &ProjectID, int FileNr);
    int GetMobiel(const QString &ProjectID);
    void GetMobielNaamVersie(const QString &ProjectID, int MobielNr, QString &Naam, int &Versie);
    std::unique_ptr<QIODevice> GetFileMobiel(const QString &ProjectID, const QString &Naam, int MobielFileNr);
    int GetTouch(const QString &ProjectID);
    void GetTouchNaamVersie(const QString &ProjectID, int TouchNr, QString &Naam, int &Versie);
    std::unique_ptr<QIODevice> GetFileTouch(const QString &ProjectID, const QString &Naam, int TouchFileNr);
    void PutFile(const QString &ProjectID, int FileNr, QIODevice &FileStream);
    void PutFileMobiel(const QString &ProjectID, const QString &Naam, int FileNr, QIODevice &FileStream);
    void PutFileTouch(const QString &ProjectID, const QString &Naam, int FileNr, QIODevice &FileStream);
    QString RegisterMacNameIp(const QString &Mac, const QString &Name, const QString &Ip, const QString &Email,
                              const QString &Password, int DataPoort, int TCPPoort, int HTTPPoort);
    QString RegisterMacNameIpEx(const QString &Mac, const QString &Name, const QString &Ip, const QString &Email,
                                const QString &Password, int DataPoort, int TCPPoort, int HTTPPoort,
                                const QString &Straat, const QString &Gemeente);
    QString GetMacIp(const QString &Mac, const QString &Password);
    QString GetMacName(const QString &Mac, const QString &Password);
    int GetMacDataPoort(const QString &Mac, const QString &Password);
    int GetMacTCPPoort(const QString &Mac, const QString &Password);
    int GetMacHTTPPoort(const QString &Mac, const QString &Password);
    QString IncomingXML();

    // The longest stream GetFile, GetFileMobiel and GetFileTouch accept. A longer stream raises
    // DataSnapAnswerTooLarge as soon as the answer's head announces its length, before its body
    // is read; an answer without a stream, or with the server's error, is not held to it.
    // Starts at, and never exceeds, TDBXConnection::MaxAnswerSize.
    void SetMaxFileSize(qint64 bytes);
    qint64 MaxFileSize() const { return FMaxFileSize; }

    // How many methods have a command so far.
    int CommandCount() const;

private:
    TDBXCommand &command(std::unique_ptr<TDBXCommand> &field, const char *method, const char *signature);
    QString callMacText(std::unique_ptr<TDBXCommand> &field, const char *method, const QString &Mac,
                        const QString &Password);
    int callMacInteger(std::unique_ptr<TDBXCommand> &field, const char *method, const QString &Mac,
                       const QString &Password);
    void getNaamVersie(std::unique_ptr<TDBXCommand> &field, const char *method, const QString &ProjectID, int Nr,
                       QString &Naam, int &Versie);
    std::unique_ptr<QIODevice> getScreenFile(std::unique_ptr<TDBXCommand> &field, const char *method,
                                             const QString &ProjectID, const QString &Naam, int FileNr);
    void putScreenFile(std::unique_ptr<TDBXCommand> &field, const char *method, const QString &ProjectID,
                       const QString &Naam, int FileNr, QIODevice &FileStream);

    TDBXConnection *FDBXConnection;
    qint64 FMaxFileSize;
    std::unique_ptr<TDBXCommand> FGetProjectsCommand;
    std::unique_ptr<TDBXCommand> FFileVersionCommand;
    std::unique_ptr<TDBXCommand> FGetFileCommand;
    std::unique_ptr<TDBXCommand> FGetMobielCommand;
    std::unique_ptr<TDBXCommand> FGetMobielNaamVersieCommand;
    std::unique_ptr<TDBXCommand> FGetFileMobielCommand;
    std::unique_ptr<TDBXCommand> FGetTouchCommand;
    std::unique_ptr<TDBXCommand> FGetTouchNaamVersieCommand;
    std::unique_ptr<TDBXCommand> FGetFileTouchCommand;
    std::unique_ptr<TDBXCommand> FPutFileCommand;
    std::unique_ptr<TDBXCommand> FPutFileMobielCommand;
    std::unique_ptr<TDBXCommand> FPutFileTouchCommand;
    std::unique_ptr<TDBXCommand> FRegisterMacNameIpCommand;
    std::unique_ptr<TDBXCommand> FRegisterMacNameIpExCommand;
    std::unique_ptr<TDBXCommand> FGetMacIpCommand;
    std::unique_ptr<TDBXCommand> FGetMacNameCommand;
    std::unique_ptr<TDBXCommand> FGetMacDataPoortCommand;
    std::unique_ptr<TDBXCommand> FGetMacTCPPoortCommand;
    std::unique_ptr<TDBXCommand> FGetMacHTTPPoortCommand;
    std::unique_ptr<TDBXCommand> FIncomingXMLCommand;
};
