#pragma once

#include <QString>

class QIODevice;

// The fixed base names of a project's files. An entry's position is also the file number by which
// the project server names that file, so the order is part of the server protocol.

// Bare file names: the base name + ".ini" for index 0 (the project settings file), + ".xml" for the
// others. An index outside the table gives an empty name.
QString GetFileName(int index);
QString GetMobielFileName(int index);
QString GetTouchFileName(int index);

int ProjectFileCount();
int MobileFileCount();
int TouchFileCount();

// Appends the whole content of source, read to its end, to target at its current position.
// Throws FileSystemError when a read or the write fails.
void DataSnapStream2FileStream(QIODevice &source, QIODevice &target);
