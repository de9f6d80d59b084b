#pragma once

#include <QString>

// Opens the manual and web pages with the desktop's default program. An opener that is missing
// or cannot be started is written to the day log and told to the user, with the address, over the
// window that is active; what the opener does after it started goes unnoticed.
class THelpFiles
{
public:
    THelpFiles() = delete;

    // A page of the application's manual, by its file name.
    static void ShowHelp(const QString &Helpfile);
    static void GetManualPDF();
    // A complete web address.
    static void ShowSite(const QString &Str);
};
