#pragma once

#include <memory>

#include <QString>

class QIODevice;

enum class TDBXParameterDirection { In, InOut, ReturnValue };
enum class TDBXDataType { WideString, Int32, Stream };

// One entry of a server-method command's parameter list. An input stream stays the caller's; a
// returned stream is handed over to whoever takes it.
class TDBXParameter
{
public:
    TDBXParameter(TDBXParameterDirection direction, TDBXDataType dataType);
    ~TDBXParameter();

    TDBXParameter(TDBXParameter &&) noexcept;
    TDBXParameter &operator=(TDBXParameter &&) noexcept;

    TDBXParameterDirection Direction() const { return m_direction; }
    TDBXDataType DataType() const { return m_dataType; }

    // Each setter and getter throws DataSnapError when the parameter is of another kind.
    void SetWideString(const QString &value);
    QString GetWideString() const;
    void SetInt32(int value);
    int GetInt32() const;
    // The stream is read when the command executes; it must outlive that call.
    void SetStream(QIODevice *value);
    QIODevice *InputStream() const;
    // A returned stream, or nullptr when the server sent none. The parameter lets go of it.
    std::unique_ptr<QIODevice> TakeStream();
    void SetResultStream(std::unique_ptr<QIODevice> value);

private:
    void expect(TDBXDataType dataType) const;

    TDBXParameterDirection m_direction;
    TDBXDataType m_dataType;
    QString m_string;
    int m_int = 0;
    QIODevice *m_input = nullptr;
    std::unique_ptr<QIODevice> m_result;
};
