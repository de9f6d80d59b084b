#pragma once

#include <QObject>

class QAbstractItemView;

// Tells a pick the user makes in a list from a selection the program makes: the list's own
// signals cannot, and only the user's pick may load a slot into the code panel.
class UserPickFilter : public QObject
{
public:
    // Watches view's mouse and keyboard input; owned by view.
    explicit UserPickFilter(QAbstractItemView *view);

    Q_DISABLE_COPY(UserPickFilter)

    // True from a mouse button or key the user pressed in the view until that input has been
    // handled.
    bool UserIsPicking() const { return m_picking; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_picking = false;
};
