// Faults the program playing the server can arm, so that tests see how a
// caller survives a failing runtime call.
#ifndef NORBRTL64_FAULT_INJECTION_H
#define NORBRTL64_FAULT_INJECTION_H

namespace norbrtl {

// The status an armed fault of the call gives now (the fault is then used
// up), or 0 when none is due.
int injectedFault(const char* call);

}  // namespace norbrtl

#endif
