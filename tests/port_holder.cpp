// Another running copy of the program as far as the device can tell: a process of
// its own that opens the port with the same component and holds it until its
// standard input closes.
//   port_holder DEVICE
// Its lock file goes to the folder QUORVEL_TEST_LOCK_FOLDER names, the test's own.
// Prints "held" once the port is open, then exits 0 after closing it; prints
// "refused CODE" and exits 3 when the port does not open.
#include "port/comport.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const QByteArray lockFolder = qgetenv("QUORVEL_TEST_LOCK_FOLDER");
    if (lockFolder.isEmpty()) {
        std::fprintf(stderr, "%s: QUORVEL_TEST_LOCK_FOLDER is not set\n", argv[0]);
        return 2;
    }
    SetUucpLockFolder(lockFolder);
    TComPort port{QByteArray(argv[1])};
    try {
        port.Open();
    } catch (const EComPort &e) {
        std::printf("refused %d\n", e.code());
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    port.Close();
    return 0;
}
