#pragma once

#include <QPixmap>

// The pictures of the settings form and the about box, drawn at run time from simple shapes.
class DialogPictures
{
public:
    DialogPictures() = delete;

    static QPixmap TickedBox(int size);  // a box with a tick: confirms and closes
    static QPixmap Ok(int size);         // a round badge with a tick
};
