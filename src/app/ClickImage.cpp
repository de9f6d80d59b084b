/*
 * Shows a centred picture and emits clicked when the left button is released inside it.
 */
#include "app/ClickImage.h"

#include <QMouseEvent>

ClickImage::ClickImage(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void ClickImage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}
