#pragma once

#include <QString>

// The trace facade: code throughout the program hands it texts about its progress and the errors
// it caught. The texts are discarded; every call is safe from any thread.
void Log(const QString &Str);

class CodeSite
{
public:
    CodeSite() = delete;

    static void Send(const QString &Str) { Log(Str); }
    static void EnterMethod(const QString &Str) { Log(Str); }
    static void ExitMethod(const QString &Str) { Log(Str); }
};
