#pragma once

#include <QLabel>

// A picture that reports a click of the left mouse button.
class ClickImage : public QLabel
{
    Q_OBJECT

public:
    explicit ClickImage(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
