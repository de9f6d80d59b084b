#pragma once

#include "platform/Errors.h"

// Raised by the project server link: a connection that cannot be opened or was lost, a call that
// timed out, an answer that does not fit the method, or an error raised by the server method
// itself (then the message is the server's own).
class DataSnapError : public DvError
{
public:
    using DvError::DvError;
};
