/*
 * Gives Log an empty body, so every text handed to it is dropped.
 */
#include "platform/CodeSiteObject.h"

void Log(const QString &)
{
}
