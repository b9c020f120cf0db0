#pragma once

// Makes Qt's accessibility answer for every LogView with its text interface, so that
// a screen reader reads the log's lines as it reads a text box. Safe to call again.
void InstallLogViewAccessibility();
