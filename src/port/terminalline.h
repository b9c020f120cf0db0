#pragma once

class LineKind;

// Terminal devices (serial ports, USB adapters, pseudo-terminals): opened exclusively
// (a UUCP lock file, flock and the exclusive flag) with the line settings asked for
// and raw bytes, read by the reader on a descriptor of its own, given back with the
// settings they were found with.
const LineKind &TerminalLines();
