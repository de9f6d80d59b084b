#pragma once

#include <QString>

// Opens the manual and web pages with the desktop's default program. Nothing is reported: a
// missing network or opener goes unnoticed.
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
