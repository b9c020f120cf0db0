/*
 * Runs the completion function in a bash of its own and returns the offers sorted, so the order
 * bash gives them in does not matter.
 */
#include "support/bashcompletion.h"

#include <QProcess>

QStringList BashCompletions(const QString &script, const QStringList &words)
{
    // The words go as arguments, never into the script's text: no quoting to get wrong.
    const QString program = QStringLiteral(R"(source "$1" && shift && COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) &&
_quorvel && printf '%s\n' "${COMPREPLY[@]}")");
    QProcess bash;
    // The "bash" after the program text becomes $0 and the script $1. After the shift, "quorvel"
    // is word 0: with one more word, $# is 2 and COMP_CWORD is 1, the last word.
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("--norc"), QStringLiteral("-c"), program, QStringLiteral("bash"), script,
                           QStringLiteral("quorvel")}
                   + words);
    if (!bash.waitForFinished(10000) || bash.exitStatus() != QProcess::NormalExit || bash.exitCode() != 0)
        return {QStringLiteral("<bash failed: %1>").arg(QString::fromLocal8Bit(bash.readAllStandardError()))};
    QStringList result = QString::fromLocal8Bit(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.sort();
    return result;
}
