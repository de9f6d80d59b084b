/*
 * Turns the module text file and the G.A or G.A@OFFSET=HEX arguments into GatewayModule records.
 * Both parsers share a range-checked number reader and poke, which writes hex bytes into a
 * module's memory one after another from a start offset. An "at" line in a file always patches the
 * module declared most recently, so a module must be declared before its memory is set.
 */
#include "busgateway/GatewayModules.h"

#include <QStringList>

namespace {

// value is written even when the text is not a number or is out of range, so callers use it only
// when true comes back.
bool parseNumber(const QString &text, int base, int low, int high, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, base);
    return ok && value >= low && value <= high;
}

bool setModule(const QString &group, const QString &address, GatewayModule &module)
{
    // The group is checked first (decimal 0 to 15), then the address (decimal 0 to 255); a bad
    // group leaves the address unparsed.
    return parseNumber(group, 10, 0, 15, module.group) && parseNumber(address, 10, 0, 255, module.address);
}

bool poke(GatewayModule &module, int offset, const QStringList &bytes)
{
    for (const QString &text : bytes) {
        int value = 0;
        // The bound is checked before each byte: offset 243 with three bytes stores two, then
        // fails on the third and leaves those two in memory.
        if (offset >= GatewayModule::MemorySize || !parseNumber(text, 16, 0, 255, value))
            return false;
        module.memory[static_cast<std::size_t>(offset++)] = static_cast<quint8>(value);
    }
    return true;
}

} // namespace

bool parseModuleFile(const QString &text, std::vector<GatewayModule> &modules, QString &error)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        // Everything from the first '#' on is dropped, so a line holding only a comment or spaces
        // is skipped.
        const QString line = lines[n].section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        if (words[0] == QLatin1String("module") && words.size() == 3) {
            GatewayModule module;
            ok = setModule(words[1], words[2], module);
            if (ok)
                modules.push_back(module);
        } else if (words[0] == QLatin1String("at") && words.size() >= 3 && !modules.empty()) {
            int offset = 0;
            ok = parseNumber(words[1], 10, 0, GatewayModule::MemorySize - 1, offset)
                && poke(modules.back(), offset, words.mid(2));
        }
        if (!ok) {
            // n counts from 0, so n + 1 gives the line number as an editor shows it.
            error = QStringLiteral("line %1: %2").arg(n + 1).arg(line);
            return false;
        }
    }
    return true;
}

bool parseModuleArgument(const QString &argument, GatewayModule &module, QString &error)
{
    const QString where = argument.section(QLatin1Char('@'), 0, 0);
    // Everything after the first '@', or empty when there is none, in which case the module keeps
    // all-zero memory.
    const QString memory = argument.section(QLatin1Char('@'), 1);
    bool ok = setModule(where.section(QLatin1Char('.'), 0, 0), where.section(QLatin1Char('.'), 1), module);
    if (ok && !memory.isEmpty()) {
        int offset = 0;
        const QString hex = memory.section(QLatin1Char('='), 1);
        QStringList bytes;
        // Cuts the hex into two-digit bytes: "21B3BBBB" gives 21, B3, BB, BB; an odd last digit is
        // not collected, but the size check below rejects the argument.
        for (int i = 0; i + 1 < hex.size(); i += 2)
            bytes << hex.mid(i, 2);
        ok = parseNumber(memory.section(QLatin1Char('='), 0, 0), 10, 0, GatewayModule::MemorySize - 1, offset)
            && hex.size() % 2 == 0 && poke(module, offset, bytes);
    }
    if (!ok)
        error = QStringLiteral("bad module: ") + argument;
    return ok;
}
