#pragma once

#include <exception>

// Traces an exception caught where it may go no further (a handler, a thread), with its class
// and message.
void traceBusException(const std::exception &e);
void traceBusUnknownException();
