#include "port/portline.h"

#include "port/networkline.h"
#include "port/remoteaddress.h"
#include "port/terminalline.h"

const LineKind &LineKindOf(const QByteArray &device)
{
    // A name that starts with a URL scheme is an address on another machine (one
    // whose scheme no kind takes is refused by the network's, which lists those it
    // takes); every other name is a terminal device's path.
    return IsRemoteDevice(device) ? NetworkLines() : TerminalLines();
}
