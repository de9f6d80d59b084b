#include "data/DVC_CStuff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>

#include "data/AppVersion.h"
#include "data/DVC_TheLocations.h"
#include "platform/Clock.h"

TdmCStuff *dmCStuff = nullptr;

TdmCStuff::TdmCStuff()
{
    DataModuleCreate();
}

TdmCStuff::~TdmCStuff()
{
    DataModuleDestroy();
}

void TdmCStuff::DataModuleCreate()
{
    LogList.reset();
    CreateTheCStuff();
}

void TdmCStuff::DataModuleDestroy()
{
    try {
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
    FunctionList = {"Null",  "Reset",  "Toggle", "Set",      "Misc",   "Status", "Timer/Direct", "Value",
                    "Dimmer", "Readout", "Teller", "System", "Settings", "Select", "Data",         "Program"};

    FlankList = {"Loslaten",     "Indrukken",      "Indrukken en loslaten", "Kort drukken",
                 "Lang drukken", "Pulsen",         "Reactie pulsen",        "Reactie bij Set",
                 "Reactie bij Reset", "Uitgang",   "Invers volgen"};

    OldFlankList = {"Loslaten", "Indrukken", "Indrukken en loslaten", "Kort drukken", "Lang drukken", "Uitgang",
                    "Invers volgen"};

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
    CreateModuleList.clear();
    CreateModuleListDescNL.clear();
    for (const CreateEntry &e : createEntries) {
        CreateModuleList.append(QString::fromUtf8(e.code));
        CreateModuleListDescNL.append(QString::fromUtf8(e.description));
    }

    imgToucMobList = {
        "Geen Afbeelding", "Lamp", "Stopcontact", "GaragePoort Open", "Audio", "Rolluik Op", "Rolluik Neer",
        "Dimmer", "Sfeer", "Pijl Op", "Pijl Neer", "Sfeer Opname", "Camera", "Alarm", "Aan-Uit", "Verwarming",
        "Ventilator", "Wasmachine", "Droogkast", "Bel", "Alles uit", "Kookplaat", "Sfeer Koken", "Sfeer TV-kijken",
        "Sfeer Romantisch", "Sfeer Ontbijt", "Sfeer Eten", "Sfeer Bezoek", "Afwasmachine", "Airco", "Deur",
        "Dimmer Neer", "Dimmer Op", "Garagepoort Dicht", "Hekken Dicht", "Hekken Open", "Help", "Muziek", "Opslaan",
        "Pomp", "Raam Dicht", "Raam Open", "Schuifpoort Open", "Schuifpoort Dicht", "Sfeer Party", "Status",
        "Zonnescherm Dicht", "Zonnescherm Open", "Badkamer", "Berging", "Bureau", "Dressing", "Eetkamer", "Garage",
        "Huis Algemeen", "Inkom", "Kelder", "Keuken", "Klok", "Living", "Magazijn", "Poolhouse", "Slaapkamer",
        "Terras", "Tuin", "Vergaderzaal", "Wasplaats", "WC", "Werkplaats", "Winkel", "Zolder"};

    // Every member type owns a block of version numbers; its list holds code + "_" + each number.
    struct VersionBlock
    {
        StringList TdmCStuff::*list;
        const char *code;
        int first;
        int last;
    };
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
    for (const VersionBlock &b : versionBlocks)
        this->*b.list = numbered(QString::fromLatin1(b.code) + QLatin1Char('_'), b.first, b.last);

    OldINVersionsList = numbered(QStringLiteral("in_1."), 1, 27);
    OldIRVersionsList = numbered(QStringLiteral("ir_1."), 220, 224);
    YavKuwVersionsList = numbered(QStringLiteral("ana_"), 160, 163);
    OldKWIVersionsList = numbered(QStringLiteral("P_1."), 14, 20);
    for (const QString &text : numbered(QStringLiteral("P_1."), 121, 134))
        OldKWIVersionsList.append(text);
    OldRELKVersionsList = {"P_20/6", "P_20/6T"};

    DOWListNL = {"Alle dagen", "Maandag", "Dinsdag",   "Woensdag",  "Donderdag", "Vrijdag",
                 "Zaterdag",   "Zondag",  "Ma t/m vr", "Ma t/m za", "Za - zo"};
}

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

void TdmCStuff::AddLogList(const QString &ErrorString)
{
    try {
        if (!LogList)
            return;
        const QString line = ErrorString + QLatin1String(" @ ") + LongTimeString(Clock::now().time());
        LogList->append(line);
        writeLogLine(line);
    } catch (...) {
        // The day log is the last resort for errors; its own failures go nowhere.
    }
}

void TdmCStuff::writeLogLine(const QString &line)
{
    // The file must be complete after every line. While the file on disk is exactly what the
    // previous write left, appending the line keeps that promise at a constant cost; otherwise
    // the whole list is written again, atomically.
    if (!m_logNeedsRewrite && QFileInfo(LoglistName).size() == m_logFileSize) {
        QFile file(LoglistName);
        const QByteArray bytes = line.toUtf8() + '\n';
        if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush()) {
            m_logFileSize += bytes.size();
            return;
        }
    }
    m_logNeedsRewrite = !rewriteLogFile();
}

bool TdmCStuff::rewriteLogFile()
{
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString &l : std::as_const(*LogList))
        bytes += l.toUtf8() + '\n';
    QSaveFile file(LoglistName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    m_logFileSize = bytes.size();
    return true;
}

bool TdmCStuff::SetLogListFileName()
{
    LogList.reset();
    m_logNeedsRewrite = true;
    m_logFileSize = -1;

    const QString folder = IncludeTrailingPathDelimiter(dmTheLocations ? dmTheLocations->TheLogFolder : QString());
    const QString appName = dmTheLocations ? dmTheLocations->AppName : QString();
    LoglistName = folder + QLatin1String("Loglist") + appName + Clock::today().toString(QStringLiteral("yyyy-MM-dd"))
        + QLatin1String(".txt");

    auto list = std::make_unique<QStringList>();
    QFile file(LoglistName);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
        QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
        QString text = decoder.decode(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        if (!text.isEmpty()) {
            for (QString &l : text.split(QLatin1Char('\n'))) {
                if (l.endsWith(QLatin1Char('\r')))
                    l.chop(1);
                list->append(l);
            }
        }
        // Appending is safe only onto a file in the form this module writes itself.
        m_logNeedsRewrite = !bytes.startsWith("\xEF\xBB\xBF") || !bytes.endsWith('\n') || bytes.contains('\r');
        m_logFileSize = bytes.size();
    }
    LogList = std::move(list);

    DeleteOldFiles(folder, QStringLiteral("*.txt"), 30);
    return true;
}

void TdmCStuff::DeleteOldFiles(const QString &Path, const QString &RFiles, int DaysOld)
{
    try {
        const QDateTime limit = Clock::now().addSecs(-qint64(DaysOld) * 24 * 3600);
        const QDir dir(Path);
        const auto entries = dir.entryInfoList({RFiles}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir())
                continue;
            if (entry.lastModified() < limit)
                QFile::remove(Path + entry.fileName());
        }
    } catch (...) {
        // A file that cannot be deleted simply stays.
    }
}

void TdmCStuff::DeleteFiles(const QString &APath, const QString &AFileSpec)
{
    try {
        const QString folder = IncludeTrailingPathDelimiter(APath);
        const auto names = QDir(folder).entryList({AFileSpec}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            QFile::remove(folder + name);
    } catch (...) {
        // Failed deletions are ignored.
    }
}
