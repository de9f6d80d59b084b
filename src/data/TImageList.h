#pragma once

#include <vector>

#include <QImage>
#include <QSize>
#include <QString>

// A list of named source pictures and the numbered images that show them, as the user interfaces
// use them: a control shows image n, and image n names the source picture it draws.
//
// The pixels are placeholders of our own, drawn the first time a picture is asked for: a field in
// a colour that follows from the picture's name, with the name written on it when a graphical
// application exists to lay out text. Drawing on demand keeps the store small, since the module
// photographs alone would take tens of megabytes.
//
// Belongs to one thread: the cache of drawn pictures is not locked.
class TImageList
{
public:
    TImageList() = default;
    TImageList(const TImageList &) = delete;
    TImageList &operator=(const TImageList &) = delete;

    void AddSource(const QString &name, const QSize &size);
    void AddImage(const QString &sourceName);

    int SourceCount() const { return int(m_sources.size()); }
    QString SourceName(int index) const;  // empty outside the list
    QSize SourceSize(int index) const;    // invalid outside the list
    QImage SourceBitmap(int index) const; // null outside the list

    // Images, numbered from 0.
    int Count() const { return int(m_images.size()); }
    QString ImageSourceName(int index) const;
    // The source picture image index draws: the first whose name matches without regard to case;
    // -1 when none does or the index is outside the list.
    int ImageSource(int index) const;
    QSize ImageSize(int index) const;
    QImage Bitmap(int index) const;

private:
    struct Source
    {
        QString name;
        QSize size;
    };

    static QImage draw(const Source &source);

    std::vector<Source> m_sources;
    std::vector<QString> m_images;
    mutable std::vector<QImage> m_drawn;
};
