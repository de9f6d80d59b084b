/*
 * Keeps named source pictures and numbered images that refer to them by name, and draws
 * placeholder bitmaps the first time one is asked for. AddSource adds an empty cache entry to
 * m_drawn for each source, so the two vectors stay the same length. SourceBitmap fills that entry
 * on demand. Image accessors go through ImageSource, which finds the source by name on every call;
 * the -1 it returns for no match makes the source accessors give empty values.
 */
#include "data/TImageList.h"

#include <algorithm>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>

void TImageList::AddSource(const QString &name, const QSize &size)
{
    m_sources.push_back({name, size});
    // Keeps m_drawn in step with m_sources, since SourceBitmap uses the same index for both.
    m_drawn.emplace_back();
}

void TImageList::AddImage(const QString &sourceName)
{
    m_images.push_back(sourceName);
}

QString TImageList::SourceName(int index) const
{
    return index >= 0 && index < SourceCount() ? m_sources[std::size_t(index)].name : QString();
}

QSize TImageList::SourceSize(int index) const
{
    return index >= 0 && index < SourceCount() ? m_sources[std::size_t(index)].size : QSize();
}

QImage TImageList::SourceBitmap(int index) const
{
    if (index < 0 || index >= SourceCount())
        return QImage();
    QImage &drawn = m_drawn[std::size_t(index)];
    // A null cache entry means the picture has not been drawn yet. The drawn image is stored so
    // later calls reuse it.
    if (drawn.isNull())
        drawn = draw(m_sources[std::size_t(index)]);
    return drawn;
}

QString TImageList::ImageSourceName(int index) const
{
    return index >= 0 && index < Count() ? m_images[std::size_t(index)] : QString();
}

int TImageList::ImageSource(int index) const
{
    if (index < 0 || index >= Count())
        return -1;
    const QString &name = m_images[std::size_t(index)];
    // Searches the whole list on each call; when names differ only by case, the earliest source
    // wins.
    for (int i = 0; i < SourceCount(); ++i) {
        if (m_sources[std::size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QSize TImageList::ImageSize(int index) const
{
    return SourceSize(ImageSource(index));
}

QImage TImageList::Bitmap(int index) const
{
    return SourceBitmap(ImageSource(index));
}

QImage TImageList::draw(const Source &source)
{
    // A colour of the name's own, the same in every run, so neighbouring pictures differ.
    quint32 hash = 2166136261u;
    // FNV-1a hash over the name's UTF-16 code units; hash % 360 then picks the hue.
    for (QChar c : source.name)
        hash = (hash ^ c.unicode()) * 16777619u;
    QImage image(source.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv(int(hash % 360), 110, 225));

    // Text needs the font database, which only a graphical application has.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return image;
    QPainter painter(&image);
    painter.setPen(QColor(40, 40, 40));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    QFont font = painter.font();
    // About 1.5 pixels of width per character. A 120x60 source named with 10 characters gets 360 /
    // 20 = 18, which is under the height limit of 60 / 3 = 20, so the font is 18 pixels. std::max
    // keeps an empty name from dividing by zero, and the font is never smaller than 6.
    const int byWidth = source.size.width() * 3 / (2 * std::max<qsizetype>(1, source.name.size()));
    font.setPixelSize(std::max(6, std::min(source.size.height() / 3, byWidth)));
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWrapAnywhere, source.name);
    return image;
}
