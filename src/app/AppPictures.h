#pragma once

#include <QPixmap>

// The main window's pictures, drawn at run time from simple shapes.
class AppPictures
{
public:
    AppPictures() = delete;

    static QPixmap Keypad(int width, int height);       // our own access keypad
    static QPixmap OtherKeypad(int width, int height);  // a code keypad of another make
    static QPixmap Key(int size);
    static QPixmap ProgramLogo(int size);                // a house with a keyhole
    static QPixmap BrandLogo(int width, int height);
    static QPixmap Connected(int size);
    static QPixmap Disconnected(int size);
    static QPixmap Wiper(int size);
    static QPixmap Settings(int size);
    static QPixmap Refresh(int size);
    static QPixmap Print(int size);
    static QPixmap Help(int size);
    static QPixmap About(int size);
    static QPixmap UpdateOK(int size);
    static QPixmap UpdateNOK(int size);
};
