#pragma once

// A far end that never reads: the line toward it is filled until writes block.
class TComPort;

// Writes one byte at a time until the port takes no more: the errno of the write that
// found no room, or 0 when a mebibyte went without filling the line.
int fillTheLine(TComPort &port);
