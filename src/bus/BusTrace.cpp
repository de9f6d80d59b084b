/*
 * Writes one trace line per caught exception: its runtime type name from typeid and errorText's
 * message, or a fixed line for unknown exceptions.
 */
#include "bus/BusTrace.h"

#include <typeinfo>

#include <QString>

#include "platform/CodeSiteObject.h"
#include "platform/Errors.h"

void traceBusException(const std::exception &e)
{
    CodeSite::Send(QStringLiteral("Exception class name = ") + QString::fromLatin1(typeid(e).name())
                   + QStringLiteral(" Exception message = ") + errorText(e));
}

void traceBusUnknownException()
{
    CodeSite::Send(QStringLiteral("Exception class name = unknown Exception message = "));
}
