// Writes the manual page or the bash completion, made from the option table, for
// the build to install beside the program.
//   quorvel_docgen man|bash-completion VERSION OUTPUT
#include "cmdline/cmdline.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash-completion") != 0)) {
        std::fputs("usage: quorvel_docgen man|bash-completion VERSION OUTPUT\n", stderr);
        return 2;
    }
    const QString text = std::strcmp(argv[1], "man") == 0 ? ManualPage(QString::fromLocal8Bit(argv[2])) : BashCompletion();
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text.toUtf8()) < 0 || !out.flush()) {
        std::fprintf(stderr, "quorvel_docgen: %s: %s\n", argv[3], qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
