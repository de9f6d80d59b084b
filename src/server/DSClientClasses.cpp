/*
 * Turns each server method into a local call. The private command helper makes a DataSnap
 * server-method command on the first call of a method, declares its parameters from a short
 * signature with declare, prepares it and keeps it in that method's field. Each public method then
 * sets its inputs by position, executes, and reads the result or the in-out parameters back by
 * position. Methods of the same shape (mobile and touch screens, MAC text and integer look-ups)
 * share one helper and differ only in field and method name. Calls that return a stream apply
 * FMaxFileSize to the command before each execution.
 */
#include "server/DSClientClasses.h"

#include <QIODevice>

#include "platform/Errors.h"
#include "server/TDBXConnection.h"

namespace {

// A parameter list in short: S text, I integer, B stream, s and i var text and var integer,
// then ">" and the kind of the result when there is one.
void declare(TDBXCommand &cmd, const char *signature)
{
    // Becomes true at '>', so every letter after it is a return value; the '>' itself adds no
    // parameter.
    bool result = false;
    for (const char *c = signature; *c; ++c) {
        if (*c == '>') {
            result = true;
            continue;
        }
        // Example: "SI>I" gives In WideString, In Int32, then ReturnValue Int32.
        auto direction = result ? TDBXParameterDirection::ReturnValue : TDBXParameterDirection::In;
        TDBXDataType type = TDBXDataType::WideString;
        switch (*c) {
        // s and i set InOut whether or not a '>' came before them, so "SIsi" gives In, In, InOut,
        // InOut.
        case 's':
            direction = TDBXParameterDirection::InOut;
            break;
        case 'i':
            direction = TDBXParameterDirection::InOut;
            type = TDBXDataType::Int32;
            break;
        case 'I':
            type = TDBXDataType::Int32;
            break;
        case 'B':
            type = TDBXDataType::Stream;
            break;
        // Any other letter, S included, keeps the WideString type and the direction chosen above.
        default:
            break;
        }
        // Parameters are added in signature order, so Parameter(n) is the n-th letter not counting
        // '>'.
        cmd.AddParameter(direction, type);
    }
}

} // namespace

TServerMethods1Client::TServerMethods1Client(TDBXConnection *connection)
    : FDBXConnection(connection)
    , FMaxFileSize(TDBXConnection::MaxAnswerSize)
{
    // Checked once here, so command can later use FDBXConnection without a check.
    if (!FDBXConnection)
        throw GeneralError(QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
}

TServerMethods1Client::~TServerMethods1Client()
{
    // Released in declaration order, the order in which they are listed.
    FGetProjectsCommand.reset();
    FFileVersionCommand.reset();
    FGetFileCommand.reset();
    FGetMobielCommand.reset();
    FGetMobielNaamVersieCommand.reset();
    FGetFileMobielCommand.reset();
    FGetTouchCommand.reset();
    FGetTouchNaamVersieCommand.reset();
    FGetFileTouchCommand.reset();
    FPutFileCommand.reset();
    FPutFileMobielCommand.reset();
    FPutFileTouchCommand.reset();
    FRegisterMacNameIpCommand.reset();
    FRegisterMacNameIpExCommand.reset();
    FGetMacIpCommand.reset();
    FGetMacNameCommand.reset();
    FGetMacDataPoortCommand.reset();
    FGetMacTCPPoortCommand.reset();
    FGetMacHTTPPoortCommand.reset();
    FIncomingXMLCommand.reset();
}

void TServerMethods1Client::SetMaxFileSize(qint64 bytes)
{
    // Out-of-range values are clamped rather than refused: -5 becomes 0, and anything above
    // TDBXConnection::MaxAnswerSize becomes that cap.
    FMaxFileSize = qBound(qint64(0), bytes, TDBXConnection::MaxAnswerSize);
}

int TServerMethods1Client::CommandCount() const
{
    // One pointer to each of the twenty command fields; a field is non-null once its method's
    // command has been made.
    const std::unique_ptr<TDBXCommand> *fields[] = {
        &FGetProjectsCommand,       &FFileVersionCommand,       &FGetFileCommand,          &FGetMobielCommand,
        &FGetMobielNaamVersieCommand, &FGetFileMobielCommand,   &FGetTouchCommand,         &FGetTouchNaamVersieCommand,
        &FGetFileTouchCommand,      &FPutFileCommand,           &FPutFileMobielCommand,    &FPutFileTouchCommand,
        &FRegisterMacNameIpCommand, &FRegisterMacNameIpExCommand, &FGetMacIpCommand,       &FGetMacNameCommand,
        &FGetMacDataPoortCommand,   &FGetMacTCPPoortCommand,    &FGetMacHTTPPoortCommand,  &FIncomingXMLCommand,
    };
    int count = 0;
    for (const auto *field : fields)
        count += *field ? 1 : 0;
    return count;
}

TDBXCommand &TServerMethods1Client::command(std::unique_ptr<TDBXCommand> &field, const char *method,
                                            const char *signature)
{
    // The signature is read only when the field is empty, so later calls through the same field
    // reuse the parameters declared on the first call.
    if (!field) {
        field = FDBXConnection->CreateCommand();
        field->SetCommandType(QStringLiteral("DataSnap.ServerMethod"));
        // The command text is the method name after "TServerMethods1.", e.g.
        // "TServerMethods1.GetFile".
        field->SetText(QLatin1String("TServerMethods1.") + QLatin1String(method));
        declare(*field, signature);
        field->Prepare();
    }
    return *field;
}

QString TServerMethods1Client::GetProjects()
{
    // ">S" has no inputs, so the text result is parameter 0.
    TDBXCommand &cmd = command(FGetProjectsCommand, "GetProjects", ">S");
    cmd.ExecuteUpdate();
    return cmd.Parameter(0).GetWideString();
}

int TServerMethods1Client::FileVersion(const QString &ProjectID, int FileNr)
{
    // Two inputs, so the integer result sits at index 2.
    TDBXCommand &cmd = command(FFileVersionCommand, "FileVersion", "SI>I");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.Parameter(1).SetInt32(FileNr);
    cmd.ExecuteUpdate();
    return cmd.Parameter(2).GetInt32();
}

std::unique_ptr<QIODevice> TServerMethods1Client::GetFile(const QString &ProjectID, int FileNr)
{
    TDBXCommand &cmd = command(FGetFileCommand, "GetFile", "SI>B");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.Parameter(1).SetInt32(FileNr);
    // Set before every execution, so a limit changed after the command was cached still applies to
    // the next call.
    cmd.SetMaxStreamSize(FMaxFileSize);
    cmd.ExecuteUpdate();
    // TakeStream hands the stream to the caller, who owns it from here on.
    return cmd.Parameter(2).TakeStream();
}

int TServerMethods1Client::GetMobiel(const QString &ProjectID)
{
    TDBXCommand &cmd = command(FGetMobielCommand, "GetMobiel", "S>I");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.ExecuteUpdate();
    return cmd.Parameter(1).GetInt32();
}

// Shared by GetMobielNaamVersie and GetTouchNaamVersie; "SIsi" declares no return value.
void TServerMethods1Client::getNaamVersie(std::unique_ptr<TDBXCommand> &field, const char *method,
                                          const QString &ProjectID, int Nr, QString &Naam, int &Versie)
{
    TDBXCommand &cmd = command(field, method, "SIsi");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.Parameter(1).SetInt32(Nr);
    // Naam and Versie are sent as they are and replaced by what the server sends back in the same
    // two positions.
    cmd.Parameter(2).SetWideString(Naam);
    cmd.Parameter(3).SetInt32(Versie);
    cmd.ExecuteUpdate();
    // Assigned only after ExecuteUpdate returns, so if it throws, Naam and Versie keep the values
    // the caller passed.
    Naam = cmd.Parameter(2).GetWideString();
    Versie = cmd.Parameter(3).GetInt32();
}

void TServerMethods1Client::GetMobielNaamVersie(const QString &ProjectID, int MobielNr, QString &Naam, int &Versie)
{
    getNaamVersie(FGetMobielNaamVersieCommand, "GetMobielNaamVersie", ProjectID, MobielNr, Naam, Versie);
}

std::unique_ptr<QIODevice> TServerMethods1Client::getScreenFile(std::unique_ptr<TDBXCommand> &field,
                                                                const char *method, const QString &ProjectID,
                                                                const QString &Naam, int FileNr)
{
    // Shared by GetFileMobiel and GetFileTouch: three inputs, so the stream comes back at index 3.
    TDBXCommand &cmd = command(field, method, "SSI>B");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.Parameter(1).SetWideString(Naam);
    cmd.Parameter(2).SetInt32(FileNr);
    cmd.SetMaxStreamSize(FMaxFileSize);
    cmd.ExecuteUpdate();
    return cmd.Parameter(3).TakeStream();
}

std::unique_ptr<QIODevice> TServerMethods1Client::GetFileMobiel(const QString &ProjectID, const QString &Naam,
                                                                int MobielFileNr)
{
    return getScreenFile(FGetFileMobielCommand, "GetFileMobiel", ProjectID, Naam, MobielFileNr);
}

int TServerMethods1Client::GetTouch(const QString &ProjectID)
{
    TDBXCommand &cmd = command(FGetTouchCommand, "GetTouch", "S>I");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.ExecuteUpdate();
    return cmd.Parameter(1).GetInt32();
}

void TServerMethods1Client::GetTouchNaamVersie(const QString &ProjectID, int TouchNr, QString &Naam, int &Versie)
{
    getNaamVersie(FGetTouchNaamVersieCommand, "GetTouchNaamVersie", ProjectID, TouchNr, Naam, Versie);
}

std::unique_ptr<QIODevice> TServerMethods1Client::GetFileTouch(const QString &ProjectID, const QString &Naam,
                                                               int TouchFileNr)
{
    return getScreenFile(FGetFileTouchCommand, "GetFileTouch", ProjectID, Naam, TouchFileNr);
}

void TServerMethods1Client::PutFile(const QString &ProjectID, int FileNr, QIODevice &FileStream)
{
    TDBXCommand &cmd = command(FPutFileCommand, "PutFile", "SIB");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.Parameter(1).SetInt32(FileNr);
    // The command gets a pointer to the caller's stream; it must stay valid until ExecuteUpdate
    // returns, which holds here since it is a reference for the whole call.
    cmd.Parameter(2).SetStream(&FileStream);
    cmd.ExecuteUpdate();
}

void TServerMethods1Client::putScreenFile(std::unique_ptr<TDBXCommand> &field, const char *method,
                                          const QString &ProjectID, const QString &Naam, int FileNr,
                                          QIODevice &FileStream)
{
    // Shared by PutFileMobiel and PutFileTouch; no '>' in the signature, so nothing is read back.
    TDBXCommand &cmd = command(field, method, "SSIB");
    cmd.Parameter(0).SetWideString(ProjectID);
    cmd.Parameter(1).SetWideString(Naam);
    cmd.Parameter(2).SetInt32(FileNr);
    cmd.Parameter(3).SetStream(&FileStream);
    cmd.ExecuteUpdate();
}

void TServerMethods1Client::PutFileMobiel(const QString &ProjectID, const QString &Naam, int FileNr,
                                          QIODevice &FileStream)
{
    putScreenFile(FPutFileMobielCommand, "PutFileMobiel", ProjectID, Naam, FileNr, FileStream);
}

void TServerMethods1Client::PutFileTouch(const QString &ProjectID, const QString &Naam, int FileNr,
                                         QIODevice &FileStream)
{
    putScreenFile(FPutFileTouchCommand, "PutFileTouch", ProjectID, Naam, FileNr, FileStream);
}

QString TServerMethods1Client::RegisterMacNameIp(const QString &Mac, const QString &Name, const QString &Ip,
                                                 const QString &Email, const QString &Password, int DataPoort,
                                                 int TCPPoort, int HTTPPoort)
{
    // Five texts then three integers in; the text result follows them at index 8.
    TDBXCommand &cmd = command(FRegisterMacNameIpCommand, "RegisterMacNameIp", "SSSSSIII>S");
    cmd.Parameter(0).SetWideString(Mac);
    cmd.Parameter(1).SetWideString(Name);
    cmd.Parameter(2).SetWideString(Ip);
    cmd.Parameter(3).SetWideString(Email);
    cmd.Parameter(4).SetWideString(Password);
    cmd.Parameter(5).SetInt32(DataPoort);
    cmd.Parameter(6).SetInt32(TCPPoort);
    cmd.Parameter(7).SetInt32(HTTPPoort);
    cmd.ExecuteUpdate();
    return cmd.Parameter(8).GetWideString();
}

QString TServerMethods1Client::RegisterMacNameIpEx(const QString &Mac, const QString &Name, const QString &Ip,
                                                   const QString &Email, const QString &Password, int DataPoort,
                                                   int TCPPoort, int HTTPPoort, const QString &Straat,
                                                   const QString &Gemeente)
{
    // Same inputs as RegisterMacNameIp plus two texts, which moves the result to index 10.
    TDBXCommand &cmd = command(FRegisterMacNameIpExCommand, "RegisterMacNameIpEx", "SSSSSIIISS>S");
    cmd.Parameter(0).SetWideString(Mac);
    cmd.Parameter(1).SetWideString(Name);
    cmd.Parameter(2).SetWideString(Ip);
    cmd.Parameter(3).SetWideString(Email);
    cmd.Parameter(4).SetWideString(Password);
    cmd.Parameter(5).SetInt32(DataPoort);
    cmd.Parameter(6).SetInt32(TCPPoort);
    cmd.Parameter(7).SetInt32(HTTPPoort);
    cmd.Parameter(8).SetWideString(Straat);
    cmd.Parameter(9).SetWideString(Gemeente);
    cmd.ExecuteUpdate();
    return cmd.Parameter(10).GetWideString();
}

// Used by GetMacIp and GetMacName; MAC and password in, text result at index 2.
QString TServerMethods1Client::callMacText(std::unique_ptr<TDBXCommand> &field, const char *method,
                                           const QString &Mac, const QString &Password)
{
    TDBXCommand &cmd = command(field, method, "SS>S");
    cmd.Parameter(0).SetWideString(Mac);
    cmd.Parameter(1).SetWideString(Password);
    cmd.ExecuteUpdate();
    return cmd.Parameter(2).GetWideString();
}

// Used by the three port getters; same inputs as callMacText, with an integer result at index 2.
int TServerMethods1Client::callMacInteger(std::unique_ptr<TDBXCommand> &field, const char *method,
                                          const QString &Mac, const QString &Password)
{
    TDBXCommand &cmd = command(field, method, "SS>I");
    cmd.Parameter(0).SetWideString(Mac);
    cmd.Parameter(1).SetWideString(Password);
    cmd.ExecuteUpdate();
    return cmd.Parameter(2).GetInt32();
}

QString TServerMethods1Client::GetMacIp(const QString &Mac, const QString &Password)
{
    return callMacText(FGetMacIpCommand, "GetMacIp", Mac, Password);
}

QString TServerMethods1Client::GetMacName(const QString &Mac, const QString &Password)
{
    return callMacText(FGetMacNameCommand, "GetMacName", Mac, Password);
}

int TServerMethods1Client::GetMacDataPoort(const QString &Mac, const QString &Password)
{
    return callMacInteger(FGetMacDataPoortCommand, "GetMacDataPoort", Mac, Password);
}

int TServerMethods1Client::GetMacTCPPoort(const QString &Mac, const QString &Password)
{
    return callMacInteger(FGetMacTCPPoortCommand, "GetMacTCPPoort", Mac, Password);
}

int TServerMethods1Client::GetMacHTTPPoort(const QString &Mac, const QString &Password)
{
    return callMacInteger(FGetMacHTTPPoortCommand, "GetMacHTTPPoort", Mac, Password);
}

QString TServerMethods1Client::IncomingXML()
{
    // Same shape as GetProjects: no inputs, text result at index 0.
    TDBXCommand &cmd = command(FIncomingXMLCommand, "IncomingXML", ">S");
    cmd.ExecuteUpdate();
    return cmd.Parameter(0).GetWideString();
}
