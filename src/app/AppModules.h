#pragma once

class TdmBusConnection;

// The program block: creates the seven long-lived modules, each once and in this order, and
// gives the bus connection its views of the project tables.
class AppModules
{
public:
    AppModules() = delete;

    // dmTheLocations, dmCStuff, DataModuleDVS, dmBusConnection, dmUpdateCheck, dmPictures and
    // MainForm; the main window's creation handler runs last. Modules that exist are kept.
    static void CreateAll();
    // Qt's own Dutch texts (the standard buttons of message boxes and questions, the file dialog),
    // whatever the system's language: the program is Dutch. Installed once per process, by
    // CreateAll; without Qt's translation files the texts stay English.
    static void LoadTranslations();
    // Frees what CreateAll made, in the reverse order. The program itself never calls this: its
    // main window ends the process.
    static void FreeAll();
    // The bus connection reads the current member row of DataModuleDVS->cdsMembers and the
    // current line of DataModuleDVS->SelDataSet, and shows its messages in a message box.
    static void InstallBusSeams(TdmBusConnection &bus);
};
