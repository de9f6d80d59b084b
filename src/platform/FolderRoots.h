#pragma once

#include <QString>

// The roots under which the program keeps its files. Each can be redirected by an environment
// variable, which is how tests and portable set-ups keep away from the real folders:
//   DVACCESS_SHARED_DIR     the shared documents folder (default: the user's XDG Public folder)
//   DVACCESS_DOCUMENTS_DIR  the user's documents folder
class FolderRoots
{
public:
    // Without a trailing delimiter.
    static QString sharedDocuments();
    static QString documents();
};
