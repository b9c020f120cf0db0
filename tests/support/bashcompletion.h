#pragma once

#include <QString>
#include <QStringList>

// What the bash completion at `script` offers for the command line `words`, the last
// of them the word being completed (empty for a new word), as bash itself runs it.
QStringList BashCompletions(const QString &script, const QStringList &words);
