/*
 * Sends single bytes until WriteStr throws, then returns the code the exception carries.
 */
#include "support/linefill.h"

#include "port/comport.h"

int fillTheLine(TComPort &port)
{
    try {
        for (int i = 0; i < (1 << 20); ++i)
            port.WriteStr("z");
    } catch (const EComPort &e) {
        return e.code();
    }
    return 0;
}
