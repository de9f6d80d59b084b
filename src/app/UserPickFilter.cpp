#include "app/UserPickFilter.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QTimer>

UserPickFilter::UserPickFilter(QAbstractItemView *view)
    : QObject(view)
{
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

bool UserPickFilter::eventFilter(QObject *, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool dragging = type == QEvent::MouseMove && static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::KeyPress
        || dragging) {
        // The view changes its selection while it handles this event; the mark goes once the
        // event loop is back, after that.
        if (!m_picking)
            QTimer::singleShot(0, this, [this] { m_picking = false; });
        m_picking = true;
    }
    return false;
}
