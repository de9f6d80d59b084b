/*
 * Holds one parameter's value in a slot per kind, and lets each accessor reach only the slot of
 * the kind fixed at construction; a mismatch throws through expect. An input stream is kept as a
 * borrowed pointer, and a returned stream as an owned pointer that TakeStream moves out.
 */
#include "server/TDBXParameter.h"

#include <QIODevice>

#include "server/DataSnapError.h"

TDBXParameter::TDBXParameter(TDBXParameterDirection direction, TDBXDataType dataType)
    : m_direction(direction)
    , m_dataType(dataType)
{
}

TDBXParameter::~TDBXParameter() = default;
// The header only forward-declares QIODevice. The destructor and the moves are defaulted here,
// where the type is complete, as unique_ptr<QIODevice> needs.
TDBXParameter::TDBXParameter(TDBXParameter &&) noexcept = default;
TDBXParameter &TDBXParameter::operator=(TDBXParameter &&) noexcept = default;

void TDBXParameter::expect(TDBXDataType dataType) const
{
    if (m_dataType != dataType)
        throw DataSnapError(QStringLiteral("Parameter of another kind"));
}

void TDBXParameter::SetWideString(const QString &value)
{
    expect(TDBXDataType::WideString);
    m_string = value;
}

QString TDBXParameter::GetWideString() const
{
    expect(TDBXDataType::WideString);
    return m_string;
}

void TDBXParameter::SetInt32(int value)
{
    expect(TDBXDataType::Int32);
    m_int = value;
}

int TDBXParameter::GetInt32() const
{
    expect(TDBXDataType::Int32);
    return m_int;
}

void TDBXParameter::SetStream(QIODevice *value)
{
    expect(TDBXDataType::Stream);
    m_input = value;
}

QIODevice *TDBXParameter::InputStream() const
{
    expect(TDBXDataType::Stream);
    return m_input;
}

std::unique_ptr<QIODevice> TDBXParameter::TakeStream()
{
    expect(TDBXDataType::Stream);
    // Moving out leaves m_result empty, so a second call returns nullptr.
    return std::move(m_result);
}

void TDBXParameter::SetResultStream(std::unique_ptr<QIODevice> value)
{
    expect(TDBXDataType::Stream);
    m_result = std::move(value);
}
