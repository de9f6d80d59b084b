#pragma once

#include <QString>

class QWidget;

// What the user is told when one of the program's own steps fails: a Dutch sentence that says
// what could not be done, then the reason (the error's own text, often the system's) on a line of
// its own. The day log keeps both on one line after the name of the step.
//
// User-interface thread only: Tell shows a modal message box through AppSeams. Neither throws.
namespace FailureNotice {

inline const QString ProjectNotOpened = QStringLiteral("Het project kon niet geopend worden.");
inline const QString ProjectNotWritable = QStringLiteral("Het project is geopend, maar er kan niets in bewaard worden.");
inline const QString ChangesNotSaved = QStringLiteral("De wijzigingen van het project konden niet bewaard worden.");
inline const QString CodesNotSaved = QStringLiteral("De codes konden niet bewaard worden.");
inline const QString ModulesNotSaved = QStringLiteral("De modules van het project konden niet bewaard worden.");
inline const QString ListNotSaved = QStringLiteral("De lijst kon niet bewaard worden.");
inline const QString ProjectChoiceNotSaved = QStringLiteral("De keuze van het project kon niet bewaard worden.");
inline const QString ModuleChoiceNotSaved = QStringLiteral("De keuze van de module kon niet bewaard worden.");

// The sentence, a line feed and the reason.
QString Text(const QString &sentence, const QString &reason);
// Logs where + ": " + sentence + " " + reason, for when nobody is there to be told.
void Log(const QString &where, const QString &sentence, const QString &reason);
// Logs as Log does and shows Text(sentence, reason) over parent.
void Tell(QWidget *parent, const QString &where, const QString &sentence, const QString &reason);

} // namespace FailureNotice
