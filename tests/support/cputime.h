#pragma once

// The CPU time this process has used so far, in seconds, for figures and for checks
// that a waiting program sleeps.

// User and kernel time together.
double cpuSeconds();
// The kernel's part alone: system calls, and being woken.
double kernelSeconds();
