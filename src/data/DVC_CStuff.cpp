/*
 * Keeps the program's shared catalogue texts, the day log, the recent-project list and a clipboard
 * for action lines, and looks catalogue texts up by number. Each log line goes into LogList and,
 * as UTF-8, into m_logPending. That buffer is appended to the day file only while the file's lock
 * can be taken at once. If it cannot, a timer retries on its own thread until the buffer is empty,
 * and FlushLogList at the end waits a little, then writes without the lock. LogList stays null, so
 * lines are dropped, until SetLogListFileName has read the day file. The clipboard moves fields
 * between the selected action table's first rows and the var arrays.
 */
#include "data/DVC_CStuff.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTimer>

#include "data/AppVersion.h"
#include "data/DataMod.h"
#include "data/DVC_TheLocations.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/ReadFile.h"
#include "platform/SaveFile.h"

TdmCStuff *dmCStuff = nullptr;

namespace {

// Handed to SaveFile with every append as the UTF-8 byte-order mark of the day file.
const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

} // namespace

// The retry timer has no parent and is its own context object, so its timeout runs on the timer's
// thread. It fires every LogRetryMs until a write leaves nothing pending.
TdmCStuff::TdmCStuff()
    : m_logRetry(std::make_unique<QTimer>())
{
    m_logRetry->setInterval(LogRetryMs);
    QObject::connect(m_logRetry.get(), &QTimer::timeout, m_logRetry.get(), [this] {
        if (writeLogPending() == LogWrite::Done)
            m_logRetry->stop();
    });
    DataModuleCreate();
}

TdmCStuff::~TdmCStuff()
{
    DataModuleDestroy();
}

void TdmCStuff::DataModuleCreate()
{
    // LogList is null from here, so AddLogList drops lines until SetLogListFileName opens the day
    // file.
    LogList.reset();
    CreateTheCStuff();
}

void TdmCStuff::DataModuleDestroy()
{
    try {
        // Pending lines are written before the lists go; the version lists are not cleared here.
        FlushLogList();
        LogList.reset();
        for (StringList *list : {&FlankList, &OldFlankList, &FunctionList, &imgToucMobList, &CreateModuleList,
                                 &CreateModuleListDescNL, &DOWListNL})
            list->clear();
    } catch (...) {
        // Nothing to report while the module goes away.
    }
}

QString TdmCStuff::GetAppVersionStr()
{
    return QStringLiteral(DV_APP_VERSION);
}

namespace {

// The catalogue's constant texts, written in this file as UTF-8.
StringList texts(std::initializer_list<const char *> items)
{
    StringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

StringList numbered(const QString &prefix, int first, int last, const QString &suffix = QString())
{
    StringList list;
    for (int n = first; n <= last; ++n)
        list.append(prefix + QString::number(n) + suffix);
    return list;
}

} // namespace

void TdmCStuff::CreateTheCStuff()
{
    // Sixteen names indexed by function number; the builders use the same numbers, e.g. 2 for
    // SendToggle and 5 for SendStatus.
    FunctionList = texts({"Null",  "Reset",  "Toggle", "Set",      "Misc",   "Status", "Timer/Direct", "Value",
                          "Dimmer", "Readout", "Teller", "System", "Settings", "Select", "Data",         "Program"});

    FlankList = texts({"Loslaten",     "Indrukken",      "Indrukken en loslaten", "Kort drukken",
                       "Lang drukken", "Pulsen",         "Reactie pulsen",        "Reactie bij Set",
                       "Reactie bij Reset", "Uitgang",   "Invers volgen"});

    // Its first five entries match FlankList, but from index 5 on the two lists name different
    // flanks.
    OldFlankList = texts({"Loslaten", "Indrukken", "Indrukken en loslaten", "Kort drukken", "Lang drukken", "Uitgang",
                          "Invers volgen"});

    struct CreateEntry
    {
        const char *code;
        const char *description;
    };
    static constexpr CreateEntry createEntries[] = {
        {"QWT", "Relaismodule 1 Wisselcontact"},
        {"Rolluik", "Relaismodule rolluiksturing"},
        {"QEF2W", "Dimmodule 1 Kanaal"},
        {"ZAQ", "Ingangsmodule"},
        {"QA3W3Z", "Ingangsmodule voor Niko drukknoppen + 24VLeds"},
        {"EV7Q", "Ingangsmodule 4 Opto Modulair"},
        {"ZyrkB", "Software Member"},
        {"VQH", "Bewegings Detector"},
        {"KJ3", "Bel Module 8 tonen"},
        {"OZW", "Externe Spannings Detectie Module"},
        {"HUQ", "Lichtsensor"},
        {"WOX", "Temperatuur Sensor"},
        {"JUV", "Display Thermostaat"},
        {"JUQ", "Display Muziek"},
        {"GYV", "RealTime Klok"},
        {"YEQ", "Status module"},
        {"DMX", "RGB Sturings Module"},
        {"QUV", "Klavier voor toegangscontrole"},
        {"YEZ", "Rarezid Codeklavier"},
        {"PUZ", "WindSensor"},
        {"ZWY", "Touchscreen display"},
        {"UQW", "ArtSound 8.8 Multiroom"},
        {"UYQ57", "ArtSound 2.4 Multiroom"},
        {"YQP", "Audac Multi-zone audio matrix systeem"},
        {"HOQ", "Nuvo Multiroom"},
        {"HoQeK", "Nuvo player"},
        {"ana_", "Dimmodule 5Kan"},
        {"in_", "Drukknopprint"},
        {"ir_", "InfraRood"},
        {"P_1", "Kwintaplex"},
        {"P_2", "Relaiskaart"},
    };
    // Cleared first so a second CreateTheCStuff does not append the entries twice; both lists
    // share each entry's index.
    CreateModuleList.clear();
    CreateModuleListDescNL.clear();
    for (const CreateEntry &e : createEntries) {
        CreateModuleList.append(QString::fromUtf8(e.code));
        CreateModuleListDescNL.append(QString::fromUtf8(e.description));
    }

    imgToucMobList = texts({
        "Geen Afbeelding", "Lamp", "Stopcontact", "GaragePoort Open", "Audio", "Rolluik Op", "Rolluik Neer",
        "Dimmer", "Sfeer", "Pijl Op", "Pijl Neer", "Sfeer Opname", "Camera", "Alarm", "Aan-Uit", "Verwarming",
        "Ventilator", "Wasmachine", "Droogkast", "Bel", "Alles uit", "Kookplaat", "Sfeer Koken", "Sfeer TV-kijken",
        "Sfeer Romantisch", "Sfeer Ontbijt", "Sfeer Eten", "Sfeer Bezoek", "Afwasmachine", "Airco", "Deur",
        "Dimmer Neer", "Dimmer Op", "Garagepoort Dicht", "Hekken Dicht", "Hekken Open", "Help", "Muziek", "Opslaan",
        "Pomp", "Raam Dicht", "Raam Open", "Schuifpoort Open", "Schuifpoort Dicht", "Sfeer Party", "Status",
        "Zonnescherm Dicht", "Zonnescherm Open", "Badkamer", "Berging", "Bureau", "Dressing", "Eetkamer", "Garage",
        "Huis Algemeen", "Inkom", "Kelder", "Keuken", "Klok", "Living", "Magazijn", "Poolhouse", "Slaapkamer",
        "Terras", "Tuin", "Vergaderzaal", "Wasplaats", "WC", "Werkplaats", "Winkel", "Zolder"});

    // Every member type owns a block of version numbers; its list holds code + "_" + each number.
    struct VersionBlock
    {
        // A pointer to member, so one loop assigns every list.
        StringList TdmCStuff::*list;
        const char *code;
        int first;
        int last;
    };
    // Some blocks are shared: ZAQ, QA3W3Z and EV7Q all get 21 to 30, QUV and YEZ get 41 to 50, KEJ
    // and YEQ get 121 to 130. ZWY gets only 131 to 139.
    static constexpr VersionBlock versionBlocks[] = {
        {&TdmCStuff::QWTVersionsList, "QWT", 1, 10},       {&TdmCStuff::QEF2WVersionsList, "QEF2W", 11, 20},
        {&TdmCStuff::ZAQVersionsList, "ZAQ", 21, 30},      {&TdmCStuff::QA3W3ZVersionsList, "QA3W3Z", 21, 30},
        {&TdmCStuff::EV7QVersionsList, "EV7Q", 21, 30},    {&TdmCStuff::VQHVersionsList, "VQH", 31, 40},
        {&TdmCStuff::QUVVersionsList, "QUV", 41, 50},      {&TdmCStuff::YEZVersionsList, "YEZ", 41, 50},
        {&TdmCStuff::WOXVersionsList, "WOX", 51, 60},      {&TdmCStuff::JUVVersionsList, "JUV", 61, 70},
        {&TdmCStuff::JUQVersionsList, "JUQ", 71, 80},      {&TdmCStuff::GYVVersionsList, "GYV", 81, 90},
        {&TdmCStuff::HUQVersionsList, "HUQ", 91, 100},     {&TdmCStuff::KJ3VersionsList, "KJ3", 101, 110},
        {&TdmCStuff::PUZVersionsList, "PUZ", 111, 120},    {&TdmCStuff::KEJVersionsList, "KEJ", 121, 130},
        {&TdmCStuff::YEQVersionsList, "YEQ", 121, 130},    {&TdmCStuff::ZWYVersionsList, "ZWY", 131, 139},
        {&TdmCStuff::HOQVersionsList, "HOQ", 151, 160},    {&TdmCStuff::YQPVersionsList, "YQP", 161, 170},
        {&TdmCStuff::UQWVersionsList, "UQW", 171, 180},    {&TdmCStuff::UYQ57VersionsList, "UYQ57", 181, 190},
        {&TdmCStuff::OZWVersionsList, "OZW", 191, 200},    {&TdmCStuff::DMXVersionsList, "DMX", 201, 210},
    };
    // E.g. {QEF2W, 11, 20} gives QEF2W_11 up to QEF2W_20.
    for (const VersionBlock &b : versionBlocks)
        this->*b.list = numbered(QString::fromLatin1(b.code) + QLatin1Char('_'), b.first, b.last);

    // The old lists spell versions with a dot, in_1.1 up to in_1.27.
    OldINVersionsList = numbered(QStringLiteral("in_1."), 1, 27);
    OldIRVersionsList = numbered(QStringLiteral("ir_1."), 220, 224);
    YavKuwVersionsList = numbered(QStringLiteral("ana_"), 160, 163);
    OldKWIVersionsList = numbered(QStringLiteral("P_1."), 14, 20);
    // A second range is appended, so the list holds P_1.14 to P_1.20 and then P_1.121 to P_1.134,
    // 21 texts.
    for (const QString &text : numbered(QStringLiteral("P_1."), 121, 134))
        OldKWIVersionsList.append(text);
    OldRELKVersionsList = texts({"P_20/6", "P_20/6T"});

    DOWListNL = texts({"Alle dagen", "Maandag", "Dinsdag",   "Woensdag",  "Donderdag", "Vrijdag",
                       "Zaterdag",   "Zondag",  "Ma t/m vr", "Ma t/m za", "Za - zo"});
}

// Copies the locale's long format without its unquoted t characters, keeping quote marks and
// quoted text: "HH:mm:ss t" becomes "HH:mm:ss ", which is trimmed to "HH:mm:ss".
QString TdmCStuff::LongTimeString(const QTime &time)
{
    // The long format carries a time-zone name ("t"), which a log line does not need.
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString trimmed;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            trimmed += c;
    }
    return QLocale().toString(time, trimmed.trimmed());
}

// Each line goes into LogList and, with a newline, into the pending bytes. A write that does not
// finish arms the retry timer. Nothing is logged while LogList is null.
void TdmCStuff::AddLogList(const QString &ErrorString)
{
    try {
        if (!LogList)
            return;
        // The line ends in " @ " and the time, e.g. "text @ 14:03:07" in a locale with that long
        // format.
        const QString line = ErrorString + QLatin1String(" @ ") + LongTimeString(Clock::now().time());
        LogList->append(line);
        // Pending bytes build up across failed writes, so the file keeps the lines in the order
        // they were logged.
        m_logPending += line.toUtf8() + '\n';
        if (writeLogPending() != LogWrite::Done)
            armLogRetry();
    } catch (...) {
        // The day log is the last resort for errors; its own failures go nowhere.
    }
}

// Done when nothing waits or all of it was appended, LockHeld when the lock is held elsewhere,
// Failed when appendLines threw. The bytes stay pending unless the result is Done.
TdmCStuff::LogWrite TdmCStuff::writeLogPending()
{
    if (m_logPending.isEmpty())
        return LogWrite::Done;
    try {
        // A copy that holds the lock may hold it long (one that hangs, or a user's flock(1)):
        // waiting for it, even once, would stall the window, so the lock is only tried.
        if (!SaveFile::appendLines(LoglistName, m_logPending, kByteOrderMark, &m_logPart, 0))
            return LogWrite::LockHeld;
        m_logPending.clear();
        return LogWrite::Done;
    } catch (...) {
        return LogWrite::Failed;
    }
}

// Runs through the timer's thread. QTimer::start on a running timer restarts it, so the isActive
// check keeps each new line from pushing the next retry back.
void TdmCStuff::armLogRetry()
{
    QTimer *retry = m_logRetry.get();
    // A timer starts only on its own thread.
    QMetaObject::invokeMethod(retry, [retry] {
        if (!retry->isActive())
            retry->start();
    });
}

void TdmCStuff::FlushLogList(int waitMs)
{
    try {
        // With waitMs 0 the deadline has expired at once: one locked try, then the bytes are
        // written without the lock.
        const QDeadlineTimer deadline(waitMs);
        int failures = 0;
        for (;;) {
            switch (writeLogPending()) {
            case LogWrite::Done:
                return;
            // A LockHeld round does not reset the count, so any two failures end the loop and
            // leave the bytes pending.
            case LogWrite::Failed:
                // Twice with the lock free: no wait mends it.
                if (++failures == 2)
                    return;
                continue;
            case LogWrite::LockHeld:
                break;
            }
            if (deadline.hasExpired()) {
                // Past the deadline, another holder's lock is ignored. If this throws, the catch
                // below leaves the bytes pending.
                SaveFile::appendLinesUnlocked(LoglistName, m_logPending, kByteOrderMark);
                m_logPending.clear();
                return;
            }
            // Polls the lock every 10 ms until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (...) {
        // Nothing is left to tell at the end of the process.
    }
}

// Returns false when the existing day file cannot be read, with LoglistReadError handed to
// tryReadAll for its error. LogList then stays null, so lines are dropped, and old files are not
// pruned.
bool TdmCStuff::SetLogListFileName()
{
    // Lines still waiting belong to the day file they were logged for: they go there now, as at
    // the end, without waiting for a lock another copy holds.
    if (!m_logPending.isEmpty())
        FlushLogList(0);
    LogList.reset();
    // Whatever the flush could not write is discarded here rather than carried into the new file.
    m_logPending.clear();
    m_logPart = {};
    LoglistReadError.clear();

    const QString folder = IncludeTrailingPathDelimiter(dmTheLocations ? dmTheLocations->TheLogFolder : QString());
    const QString appName = dmTheLocations ? dmTheLocations->AppName : QString();
    // The name is Loglist, the AppName, today's date as yyyy-MM-dd and .txt. Without
    // dmTheLocations the folder and the app name are empty.
    LoglistName = joinPath(folder, QLatin1String("Loglist") + appName
                                       + Clock::today().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1String(".txt"));

    auto list = std::make_unique<QStringList>();
    if (QFileInfo::exists(LoglistName)) {
        QByteArray bytes;
        if (!ReadFile::tryReadAll(LoglistName, &bytes, &LoglistReadError))
            return false;
        // encodingForData decides from the bytes where it can, otherwise UTF-8 is used.
        QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
        QString text = decoder.decode(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        // "a\r\nb\n" ends as the two lines a and b: the final newline is chopped before the split
        // and each line loses its carriage return.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        // An empty file gives an empty list, not one empty line.
        if (!text.isEmpty()) {
            for (QString &l : text.split(QLatin1Char('\n'))) {
                if (l.endsWith(QLatin1Char('\r')))
                    l.chop(1);
                list->append(l);
            }
        }
    }
    LogList = std::move(list);

    // Removes every file matching *.txt in the log folder that is over 30 days old, not only log
    // files.
    DeleteOldFiles(folder, QStringLiteral("*.txt"), 30);
    return true;
}

void TdmCStuff::DeleteOldFiles(const QString &Path, const QString &RFiles, int DaysOld)
{
    try {
        // The limit is DaysOld whole days back from now: 30 removes what was last modified over
        // 720 hours ago.
        const QDateTime limit = Clock::now().addSecs(-qint64(DaysOld) * 24 * 3600);
        const QDir dir(Path);
        // The mask names files as this system spells them: "*.txt" is not "*.TXT".
        const auto entries = dir.entryInfoList(
            {RFiles}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
        for (const QFileInfo &entry : entries) {
            // Directories are never removed, even when they match the mask.
            if (entry.isDir())
                continue;
            // A file QFile::remove cannot delete stays; its result is not checked.
            if (entry.lastModified() < limit)
                QFile::remove(entry.filePath());
        }
    } catch (...) {
        // A file that cannot be deleted simply stays.
    }
}

void TdmCStuff::DeleteFiles(const QString &APath, const QString &AFileSpec)
{
    try {
        // Removes every match whatever its age. A matching directory stays, as QFile::remove
        // deletes no directories.
        const auto names = QDir(IncludeTrailingPathDelimiter(APath)).entryList(
            {AFileSpec}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
        for (const QString &name : names)
            QFile::remove(joinPath(APath, name));
    } catch (...) {
        // Failed deletions are ignored.
    }
}

// --- Catalogue look-ups ---------------------------------------------------------------------

namespace {

struct NumberedText
{
    int number;
    const char *text;
};

// Searches the table in order; the first entry with the number wins, and an unknown number gives
// an empty text.
template<std::size_t N>
QString textOf(const NumberedText (&table)[N], int number)
{
    for (const NumberedText &e : table) {
        if (e.number == number)
            return QString::fromLatin1(e.text);
    }
    return QString();
}

// Read only by FindMemberType, from text to number; Link and QJox both give 19.
constexpr NumberedText memberTypes[] = {
    {1, "QWT"},     {2, "QEF2W"},   {3, "ZAQ"},   {4, "ZyrkB"}, {5, "VQH"},    {6, "QUV"},    {7, "WOX"},
    {8, "JUV"},     {9, "JUQ"},     {10, "YEZ"},  {11, "HUQ"},  {12, "GYV"},   {13, "PUZ"},   {14, "KEJ"},
    {15, "HOQ"},    {16, "UQW"},    {17, "OZW"},  {18, "DMX"},  {19, "Link"},  {19, "QJox"}, {20, "Rolluik"},
    {21, "QA3W3Z"}, {22, "YQP"},    {23, "UYQ57"}, {24, "EV7Q"}, {25, "PZHO"}, {26, "HoQeK"}, {27, "YEQ"},
    {28, "KJ3"},    {219, "ana"},   {222, "in"},  {223, "ir"},  {228, "P"},    {229, "P_2"},
};

// Pictures by member-type number; the input module (3) and the roller shutter (20) choose their
// picture from the member row instead.
constexpr NumberedText memberPictures[] = {
    {1, "QWT"},   {2, "QEF2W"},  {4, "ZyrkB"},  {5, "VQH"},     {6, "QUV"},   {7, "WOX"},   {8, "JUV"},
    {9, "JUQ"},   {10, "YEZ"},   {11, "HUQ"},   {12, "GYV"},    {13, "PUZ"},  {14, "KEJ"},  {15, "HOQ"},
    {16, "UQW"},  {17, "OZW"},   {18, "DMX"},   {19, "Link"},   {21, "QA3W3Z"}, {22, "YQP"}, {23, "UYQ57"},
    {24, "EV7Q"}, {25, "PZHO"},  {26, "HoQeK"}, {27, "YEQ"},    {28, "KJ3"},  {29, "ZWY"},  {219, "ana_"},
    {222, "in_"}, {223, "ir_"},  {228, "P_1"},  {229, "P_2"},
};

constexpr NumberedText selectableInfos[] = {
    {1, "Voorwaarde (ingang)"},
    {2, "QWT Slave(Set)"},
    {3, "QWT Slave(Reset)"},
    {4, "Sfeer Actie "},
    {5, "WOX (Extra Vermogen)"},
    {6, "WOX (Minimum Alarm)"},
    {7, "WOX (Maximum Alarm)"},
    {51, "VQH"},
    {52, "OZW"},
    {53, "HUQ"},
    {101, "QWT Ventilatorsturing"},
    {102, "Dimmer, gebruikt als Stuurrelais"},
    {103, "Thermostaat, gebruikt als verwarmen aan/uit"},
    {104, "DMX, gebruikt als Stuurrelais"},
};

// Addresses 46 and 47 both name QA3W3Z.
constexpr NumberedText factoryMembers[] = {
    {2, "ZAQ"},  {3, "VQH"},  {4, "QUV"},  {5, "WOX"},  {6, "JUV"},    {7, "JUQ"},    {9, "HUQ"},    {11, "PUZ"},
    {13, "YEZ"}, {14, "KJ3"}, {15, "HOQ"}, {35, "UQW"}, {46, "QA3W3Z"}, {47, "QA3W3Z"}, {48, "YQP"}, {49, "UYQ57"},
};

// Version numbers come in blocks of ten; where types share a block, this names one of them.
constexpr NumberedText versionBlocks[] = {
    {1, "QWT"},   {2, "QEF2W"}, {3, "ZAQ"},  {4, "VQH"},  {5, "YEZ"},  {6, "WOX"},   {7, "JUV"},   {8, "JUQ"},
    {9, "GYV"},   {10, "HUQ"},  {11, "KJ3"}, {12, "PUZ"}, {16, "HOQ"}, {17, "YQP"}, {18, "UQW"}, {19, "UYQ57"},
    {20, "OZW"},  {21, "DMX"},
};

constexpr NumberedText sceneDimmerNames[] = {
    {219, "GroepsReset Dim"}, {220, "Stop Dim"},   {221, "Sfeer1 Dim"},       {222, "Sfeer2 Dim"},
    {223, "Sfeer3 Dim"},      {224, "Sfeer4 Dim"}, {225, "Sfeer5 Dim"},       {226, "Sfeer6 Dim"},
    {227, "Sfeer7 Dim"},      {228, "Sfeer8 Dim"}, {229, "Record Sfeer Dim"}, {254, "Groepssturing Dim"},
};

// A word counts in a roller shutter's name only from its third character on, so a name that
// merely starts with it does not.
bool countsInName(const QString &upperName, const char *word)
{
    // indexOf gives -1 when the word is absent, so only positions from 2 on count: in "KEUKEN
    // NEER", NEER at 7 counts; in "AFDAK", AF at 0 does not.
    return upperName.indexOf(QLatin1String(word)) > 1;
}

} // namespace

// Exact, case-sensitive match against memberTypes; any unknown text gives 4097.
int TdmCStuff::FindMemberType(const QString &MemberVal)
{
    for (const NumberedText &e : memberTypes) {
        if (MemberVal == QLatin1String(e.text))
            return e.number;
    }
    return 4097;
}

QString TdmCStuff::GetImage(int MemberInteger, int Pins, const QString &Name)
{
    const QString noImage = QStringLiteral("NoImage");
    // The input module's picture follows its pin count, 2, 4 or 6; any other count has none.
    if (MemberInteger == 3) {
        switch (Pins) {
        case 2: return QStringLiteral("ZAQ2");
        case 4: return QStringLiteral("ZAQ4");
        case 6: return QStringLiteral("ZAQ6");
        default: return noImage;
        }
    }
    if (MemberInteger == 20) {
        // QString::toUpper uses the Unicode rules, whatever the locale.
        const QString upper = Name.toUpper();
        // Down words are checked first, so a name holding both a down word and an up word gets
        // RolAf. A word inside a longer one counts too, so TUIN, with IN at 2, gives RolOp.
        for (const char *down : {"AF", "NEER", "DICHT", "UIT"}) {
            if (countsInName(upper, down))
                return QStringLiteral("RolAf");
        }
        for (const char *up : {"OP", "IN"}) {
            if (countsInName(upper, up))
                return QStringLiteral("RolOp");
        }
        return noImage;
    }
    // Every other type takes its picture from memberPictures, or NoImage when the number is not
    // listed.
    const QString picture = textOf(memberPictures, MemberInteger);
    return picture.isEmpty() ? noImage : picture;
}

QString TdmCStuff::GetImage(int MemberInteger)
{
    // Only the relay and shutter pictures depend on the member row.
    if (MemberInteger != 3 && MemberInteger != 20)
        return GetImage(MemberInteger, 0, QString());
    // Types 3 and 20 read Pins and Name from the current members row, which must be open and
    // non-empty, or TableError is thrown.
    TClientDataSet *members = DataModuleDVS ? &DataModuleDVS->cdsMembers : nullptr;
    if (!members || !members->Active())
        throw TableError(QStringLiteral("cdsMembers: Dit kan niet op een gesloten tabel"));
    if (members->IsEmpty())
        throw TableError(QStringLiteral("cdsMembers: de tabel van de modules heeft geen huidige rij"));
    return GetImage(MemberInteger, members->FieldByName(QStringLiteral("Pins")).AsInteger(),
                    members->FieldByName(QStringLiteral("Name")).AsString());
}

QString TdmCStuff::GetSelectableInfo(int SelInteger)
{
    return textOf(selectableInfos, SelInteger);
}

QString TdmCStuff::FindFactoryMemberText(int FactAddress)
{
    return textOf(factoryMembers, FactAddress);
}

QString TdmCStuff::ClearFactoryMemberType(int IncMemberVersion)
{
    if (IncMemberVersion <= 0)
        return QString();
    // Versions come in blocks of ten: 1 to 10 give block 1, QWT; 155 gives 154 / 10 + 1 = 16, HOQ;
    // 135 gives block 14, which is not listed, so an empty text.
    return textOf(versionBlocks, (IncMemberVersion - 1) / 10 + 1);
}

QString TdmCStuff::GetQef2WName(int Nr)
{
    return textOf(sceneDimmerNames, Nr);
}

void TdmCStuff::SplitTekst2maal8(const QString &DispText, QString &r1, QString &r2)
{
    r1.clear();
    r2.clear();
    if (DispText.isEmpty())
        return;
    if (DispText.size() <= 8) {
        r1 = DispText;
        return;
    }
    // Every separator is tried: the last of this order that splits the text decides.
    for (QChar separator : QStringView(u"-_, *@'!(")) {
        const qsizetype p = DispText.indexOf(separator);
        if (p > 0) {
            r1 = DispText.left(p);
            r2 = DispText.mid(p + 1);
        }
    }
}

// --- Shared settings and client details -----------------------------------------------------

namespace {

// Throws GeneralError when there is no locations module or no settings file.
TIniFile &appIni()
{
    if (!dmTheLocations || !dmTheLocations->TheAppIni)
        throw GeneralError(QStringLiteral("The application settings file is not open"));
    return *dmTheLocations->TheAppIni;
}

const QString kServer = QStringLiteral("Server");
const QString kRecent = QStringLiteral("Recent");

QString dirKey(int place)
{
    return QStringLiteral("Dir") + QString::number(place);
}

} // namespace

void TdmCStuff::ReadTheIniData()
{
    TIniFile &ini = appIni();
    dmTheLocations->SaveToDataSnapServer = ini.ReadBool(kServer, QStringLiteral("SaveToDataSnapServer"), false);
    // Reads the five recent places from Dir1 to Dir5 under Recent. SetRecentProjects then puts the
    // current project first, which may rewrite the file before the SQL settings are read.
    QString *places[] = {&RecentProject1, &RecentProject2, &RecentProject3, &RecentProject4, &RecentProject5};
    for (int i = 0; i < 5; ++i)
        *places[i] = ini.ReadString(kRecent, dirKey(i + 1), QString());
    SetRecentProjects();
    SQL_TCPHost = ini.ReadString(kServer, QStringLiteral("SQL_TCPHost"), QStringLiteral("127.0.0.1"));
    SQL_TCPPort = ini.ReadInteger(kServer, QStringLiteral("SQL_TCPPort"), 10016);
    SQL_HTTPHost = ini.ReadString(kServer, QStringLiteral("SQL_HTTPHost"), QStringLiteral("127.0.0.1"));
    SQL_HTTPPort = ini.ReadInteger(kServer, QStringLiteral("SQL_HTTPPort"), 10017);
}

// Moves the current project to the front of the five places and saves them; nothing changes when
// it is already first.
void TdmCStuff::SetRecentProjects()
{
    TIniFile &ini = appIni();
    const QString project = DataModuleDVS ? DataModuleDVS->ProjDir : QString();
    QString *places[] = {&RecentProject1, &RecentProject2, &RecentProject3, &RecentProject4, &RecentProject5};
    if (*places[0] == project)
        return;

    // The place that gives way: the project's own among places 2 to 4, otherwise the last one.
    int freed = 4;
    // With places A, B, C, D, E, project C gives C, A, B, D, E, and an unlisted project X gives X,
    // A, B, C, D. A project in place 5 is shifted out and put first.
    for (int i = 1; i <= 3; ++i) {
        if (*places[i] == project) {
            freed = i;
            break;
        }
    }
    for (int i = freed; i > 0; --i)
        *places[i] = *places[i - 1];
    *places[0] = project;

    // The project is stored as path/ProjDir, and the places from Dir5 down to Dir1, all before
    // unusable places are cleared below.
    ini.WriteString(QStringLiteral("path"), QStringLiteral("ProjDir"), project);
    for (int i = 4; i >= 0; --i)
        ini.WriteString(kRecent, dirKey(i + 1), *places[i]);
    ini.UpdateFile();
    // Clears only the in-memory places, so the file keeps places whose folders are gone.
    SetRecentProjectNames();
}

void TdmCStuff::SetRecentProjectNames()
{
    for (QString *place : {&RecentProject1, &RecentProject2, &RecentProject3, &RecentProject4, &RecentProject5}) {
        // A place that is not an existing directory becomes empty; an empty place stays empty.
        if (!QFileInfo(*place).isDir())
            place->clear();
    }
}

bool TdmCStuff::IsDosGegComplete()
{
    // Without a project settings file the details count as incomplete.
    if (!dmTheLocations || !dmTheLocations->TheProjectIni)
        return false;
    const TIniFile &ini = *dmTheLocations->TheProjectIni;
    const QString email = ini.ReadString(QStringLiteral("Client"), QStringLiteral("email"), QString());
    const QString name = ini.ReadString(QStringLiteral("Client"), QStringLiteral("naam"), QString());
    // Complete means a non-empty naam under Client and an email that IsEmailValid accepts.
    return !name.isEmpty() && IsEmailValid(email);
}

bool TdmCStuff::IsEmailValid(const QString &MailAddress)
{
    // Splits at the first @, so a second @ lands in the server part and fails CheckAllowed.
    const qsizetype at = MailAddress.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString namePart = MailAddress.left(at);
    const QString serverPart = MailAddress.mid(at + 1);
    if (namePart.isEmpty() || serverPart.size() < 5)
        return false;
    const qsizetype dot = serverPart.indexOf(QLatin1Char('.'));
    if (dot < 0 || serverPart.size() - dot - 1 < 2)
        return false;
    return CheckAllowed(namePart) && CheckAllowed(serverPart);
}

// Only ASCII letters, digits, underscore, hyphen and dot pass; an empty text passes too.
bool CheckAllowed(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'-' || u == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

// --- Action-line clipboard -------------------------------------------------------------------

namespace {

TClientDataSet &selectedTable()
{
    if (!DataModuleDVS || !DataModuleDVS->SelDataSet)
        throw GeneralError(QStringLiteral("SelDataSet: no action table is selected"));
    return *DataModuleDVS->SelDataSet;
}

// Lines 1 to 4 always; 5, 6 and 7 only when asked for.
int clipboardLines(int NOfLines)
{
    // E.g. 0 or 2 become 4, and anything above ClipboardSlots becomes ClipboardSlots, which
    // std::clamp needs to be at least 4.
    return std::clamp(NOfLines, 4, TdmCStuff::ClipboardSlots);
}

// A field for a log line, which must come out even when the table is closed or lacks the field.
const TField *fieldForLog(const TClientDataSet &table, const char *name)
{
    return table.Active() ? table.FindField(QLatin1String(name)) : nullptr;
}

} // namespace

// Clears the current row of the selected table in one edit. It may then send an empty detail and
// move the module to the next line, through the SendDataSetDetail and SendDataSetDetailACT
// callbacks when they are set.
void TdmCStuff::ClearADataLine(bool Flank, bool Send, bool SwitchLine)
{
    // Throws before any change when no action table is selected.
    TClientDataSet &table = selectedTable();
    try {
        table.Edit();
        table.FieldByName(QStringLiteral("Function")).SetAsInteger(0);
        if (Flank)
            table.FieldByName(QStringLiteral("Flank")).SetAsInteger(0);
        table.FieldByName(QStringLiteral("ActionID")).SetAsString(QString());
        table.FieldByName(QStringLiteral("On_Off")).SetAsBoolean(false);
        table.FieldByName(QStringLiteral("DataName")).SetAsString(QString());
        table.FieldByName(QStringLiteral("DataAd")).SetAsInteger(0);
        table.FieldByName(QStringLiteral("DataGr")).SetAsInteger(0);
        table.Post();
    } catch (const std::exception &) {
        // Only std::exception is caught; MemberID and ActionNr are read for the log line before
        // the edit is cancelled.
        const TField *memberId = fieldForLog(table, "MemberID");
        const TField *actionNr = fieldForLog(table, "ActionNr");
        const QString line = QLatin1String("Fout bij wissen van een actie in: ")
            + (memberId ? memberId->AsString() : QString()) + QLatin1String(" in actienummer: ")
            + QString::number(actionNr ? actionNr->AsInteger() : 0);
        // A half-cleared line left in edit would be posted by the next move or close.
        table.Cancel();
        AddLogList(line);
    }

    // Sending does not depend on the clear: it runs even after a failed edit was cancelled.
    if (Send && SendDataSetDetail)
        SendDataSetDetail(0, 0);
    if (SwitchLine && SendDataSetDetailACT) {
        try {
            const int actionNr = table.FieldByName(QStringLiteral("ActionNr")).AsInteger();
            // Sends the action number after the current row's: ActionNr 4 sends act 5.
            SendDataSetDetailACT(0, 0, actionNr + 1);
        } catch (const std::exception &) {
            // The line after the cleared one is a courtesy to the module; its failure is not reported.
        }
    }
}

// Copies the first clipboardLines rows into slot i of each var array and leaves the table on its
// first row.
void TdmCStuff::CopyASwitchLine(int NOfLines)
{
    TClientDataSet &table = selectedTable();
    table.First();
    for (int i = 0; i < clipboardLines(NOfLines); ++i) {
        // Past the last row the table stays on it, so the remaining slots repeat that row.
        if (i > 0)
            table.Next();
        varActionID[i] = table.FieldByName(QStringLiteral("ActionID")).AsString();
        varFunction[i] = table.FieldByName(QStringLiteral("Function")).AsInteger();
        varFlank[i] = table.FieldByName(QStringLiteral("Flank")).AsInteger();
        varDataAd[i] = table.FieldByName(QStringLiteral("DataAd")).AsInteger();
        varDataGr[i] = table.FieldByName(QStringLiteral("DataGr")).AsInteger();
        varDataName[i] = table.FieldByName(QStringLiteral("DataName")).AsString();
        varOn_Off[i] = table.FieldByName(QStringLiteral("On_Off")).AsBoolean();
    }
    table.First();
}

void TdmCStuff::PasteSwitchLines(int NOfLines)
{
    TClientDataSet &table = selectedTable();
    table.First();
    // Each row is edited and posted on its own, so an exception from a field or from Post leaves
    // the rows before it already changed.
    for (int i = 0; i < clipboardLines(NOfLines); ++i) {
        // With fewer rows than slots the remaining slots would overwrite each other in the last row.
        if (i > 0 && table.MoveBy(1) == 0)
            break;
        table.Edit();
        table.FieldByName(QStringLiteral("ActionID")).SetAsString(varActionID[i]);
        table.FieldByName(QStringLiteral("Function")).SetAsInteger(varFunction[i]);
        table.FieldByName(QStringLiteral("Flank")).SetAsInteger(varFlank[i]);
        table.FieldByName(QStringLiteral("DataAd")).SetAsInteger(varDataAd[i]);
        table.FieldByName(QStringLiteral("DataGr")).SetAsInteger(varDataGr[i]);
        table.FieldByName(QStringLiteral("DataName")).SetAsString(varDataName[i]);
        table.FieldByName(QStringLiteral("On_Off")).SetAsBoolean(varOn_Off[i]);
        table.Post();
    }
    table.First();
}
