/*
 * Turns a command text "Class.Method" and its parameter list into a DataSnap REST call, sends it
 * through TDBXConnection::Exchange and fills the output parameters from the answer. AddParameter
 * clears the prepared flag, so the next ExecuteUpdate runs Prepare again. Prepare checks the
 * command type, the name and the parameter order. ExecuteUpdate puts text and integer inputs into
 * the path and a stream input into a POST body, and readAnswer maps the status and body onto the
 * outputs.
 */
#include "server/TDBXCommand.h"

#include <cmath>
#include <limits>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "data/uFileNames.h"
#include "server/DataSnapError.h"
#include "server/TDBXConnection.h"

TDBXCommand::TDBXCommand(TDBXConnection &connection)
    : m_connection(connection)
{
}

void TDBXCommand::AddParameter(TDBXParameterDirection direction, TDBXDataType dataType)
{
    m_parameters.emplace_back(direction, dataType);
    // Any earlier Prepare no longer covers the list, so the next ExecuteUpdate checks it again.
    m_prepared = false;
}

TDBXParameter &TDBXCommand::Parameter(int ordinal)
{
    // Valid ordinals run from 0 to the parameter count minus one; anything else raises a
    // DataSnapError naming the command.
    if (ordinal < 0 || size_t(ordinal) >= m_parameters.size())
        throw DataSnapError(QStringLiteral("%1: no parameter %2").arg(m_text).arg(ordinal));
    return m_parameters[size_t(ordinal)];
}

void TDBXCommand::Prepare()
{
    if (m_commandType != QLatin1String("DataSnap.ServerMethod"))
        throw DataSnapError(QStringLiteral("Unsupported command type \"%1\"").arg(m_commandType));
    const qsizetype dot = m_text.indexOf(QLatin1Char('.'));
    // Exactly one dot with text on both sides: "A.B" passes, while ".B", "A." and "A.B.C" are
    // refused.
    if (dot <= 0 || dot == m_text.size() - 1 || m_text.indexOf(QLatin1Char('.'), dot + 1) >= 0)
        throw DataSnapError(QStringLiteral("\"%1\" is not a server method name").arg(m_text));

    int streamInputs = 0;
    int results = 0;
    for (const TDBXParameter &p : m_parameters) {
        // A ReturnValue must close the list, so any parameter after one is refused.
        if (p.Direction() == TDBXParameterDirection::ReturnValue)
            ++results;
        else if (results > 0)
            throw DataSnapError(QStringLiteral("%1: the result must be the last parameter").arg(m_text));
        if (p.DataType() == TDBXDataType::Stream && p.Direction() != TDBXParameterDirection::ReturnValue) {
            ++streamInputs;
            if (p.Direction() == TDBXParameterDirection::InOut)
                throw DataSnapError(QStringLiteral("%1: a stream cannot be a var parameter").arg(m_text));
        }
    }
    // The request body can carry only one stream, and the answer fills only one result.
    if (streamInputs > 1 || results > 1)
        throw DataSnapError(QStringLiteral("%1: at most one input stream and one result").arg(m_text));

    m_className = m_text.left(dot);
    m_methodName = m_text.mid(dot + 1);
    m_prepared = true;
}

void TDBXCommand::SetMaxStreamSize(qint64 bytes)
{
    // Clamped to the range 0 to MaxAnswerSize. A negative value becomes 0, and a value above the
    // connection's own cap becomes that cap.
    m_maxStreamSize = qBound(qint64(0), bytes, TDBXConnection::MaxAnswerSize);
}

void TDBXCommand::ExecuteUpdate()
{
    if (!m_prepared)
        Prepare();

    // Inputs are appended in list order as percent-encoded segments: text "P 1" and integer 3 on
    // A.B give "rest/A/B/P%201/3".
    QByteArray path = "rest/" + QUrl::toPercentEncoding(m_className) + '/' + QUrl::toPercentEncoding(m_methodName);
    QByteArray body;
    bool post = false;
    for (const TDBXParameter &p : m_parameters) {
        if (p.Direction() == TDBXParameterDirection::ReturnValue)
            continue;
        switch (p.DataType()) {
        case TDBXDataType::WideString:
            path += '/' + QUrl::toPercentEncoding(p.GetWideString());
            break;
        case TDBXDataType::Int32:
            path += '/' + QByteArray::number(p.GetInt32());
            break;
        case TDBXDataType::Stream: {
            QIODevice *stream = p.InputStream();
            if (!stream)
                throw DataSnapError(QStringLiteral("%1: no stream to send").arg(m_text));
            // The QBuffer writes straight into body. A DvError from the copy is raised again as a
            // DataSnapError that starts with the command text.
            QBuffer collected(&body);
            collected.open(QIODevice::WriteOnly);
            try {
                DataSnapStream2FileStream(*stream, collected);
            } catch (const DvError &e) {
                throw DataSnapError(QStringLiteral("%1: %2").arg(m_text, e.message()));
            }
            post = true;
            break;
        }
        }
    }

    // A stream input turns the call into a POST; otherwise it is a GET with an empty body. The
    // size cap bounds the answer.
    const TDBXConnection::Response answer = m_connection.Exchange(post ? "POST" : "GET", path, body, m_maxStreamSize);
    readAnswer(answer.status, answer.contentType, answer.body);
}

void TDBXCommand::readAnswer(int status, const QByteArray &contentType, const QByteArray &body)
{
    if (status >= 400) {
        // An error answer whose JSON object holds an "error" text raises with the server's own
        // message.
        const QJsonValue error = QJsonDocument::fromJson(body).object().value(QLatin1String("error"));
        if (error.isString())
            throw DataSnapError(error.toString());
        throw DataSnapError(QStringLiteral("%1: the server answered with status %2").arg(m_text).arg(status));
    }
    const auto badAnswer = [this](const QString &why) {
        return DataSnapError(QStringLiteral("%1: unexpected answer from the server: %2").arg(m_text, why));
    };
    // Informational and redirect statuses are refused like any other unexpected answer.
    if (status < 200 || status >= 300)
        throw badAnswer(QStringLiteral("status %1").arg(status));

    std::vector<TDBXParameter *> outputs;
    // Every parameter that is not a pure input is an output, in list order, matching the positions
    // in the answer's result array.
    for (TDBXParameter &p : m_parameters) {
        if (p.Direction() != TDBXParameterDirection::In)
            outputs.push_back(&p);
    }

    if (contentType.startsWith("application/octet-stream")) {
        // A raw body is accepted only when the single output is a stream; the parameter then owns
        // a read-only buffer over the body.
        if (outputs.size() != 1 || outputs.front()->DataType() != TDBXDataType::Stream)
            throw badAnswer(QStringLiteral("a stream where none is expected"));
        auto stream = std::make_unique<QBuffer>();
        stream->setData(body);
        stream->open(QIODevice::ReadOnly);
        outputs.front()->SetResultStream(std::move(stream));
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue resultValue = document.object().value(QLatin1String("result"));
    if (parseError.error != QJsonParseError::NoError || !resultValue.isArray())
        throw badAnswer(QStringLiteral("no result list"));
    const QJsonArray result = resultValue.toArray();
    if (size_t(result.size()) != outputs.size())
        throw badAnswer(QStringLiteral("%1 values where %2 were expected").arg(result.size()).arg(outputs.size()));

    // Check every value before any parameter changes, so a bad answer leaves the list as it was.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const QJsonValue v = result.at(qsizetype(i));
        switch (outputs[i]->DataType()) {
        case TDBXDataType::WideString:
            if (!v.isString())
                throw badAnswer(QStringLiteral("value %1 is not a text").arg(i));
            break;
        case TDBXDataType::Int32: {
            // A non-number gives NaN, which fails the floor comparison. So 3.5 and 2147483648 are
            // refused, and 7 passes.
            const double d = v.toDouble(std::nan(""));
            if (!v.isDouble() || d != std::floor(d) || d < std::numeric_limits<int>::min()
                || d > std::numeric_limits<int>::max())
                throw badAnswer(QStringLiteral("value %1 is not a 32-bit integer").arg(i));
            break;
        }
        // In a JSON answer a stream output must be null, and is then set to no stream.
        case TDBXDataType::Stream:
            if (!v.isNull())
                throw badAnswer(QStringLiteral("value %1 is not a stream").arg(i));
            break;
        }
    }
    // Every value has passed the check above, so this pass cannot throw, and the int conversion is
    // exact.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const QJsonValue v = result.at(qsizetype(i));
        switch (outputs[i]->DataType()) {
        case TDBXDataType::WideString:
            outputs[i]->SetWideString(v.toString());
            break;
        case TDBXDataType::Int32:
            outputs[i]->SetInt32(int(v.toDouble()));
            break;
        case TDBXDataType::Stream:
            outputs[i]->SetResultStream(nullptr);
            break;
        }
    }
}
