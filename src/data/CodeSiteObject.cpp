/*
 * Defines Log as a function that takes a text and ignores it.
 */
#include "data/CodeSiteObject.h"

void Log(const QString &)
{
}
