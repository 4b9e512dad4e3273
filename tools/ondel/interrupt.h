// Ctrl-C (SIGINT) and SIGTERM as a request to stop, for the commands that
// run until the user ends them: the signal no longer kills the program, it
// sets a flag the command reads between blocks and then ends cleanly, with
// its summary. System calls the signal interrupts return early (no
// SA_RESTART), so a wait for a device ends at once.
#ifndef TOOLS_ONDEL_INTERRUPT_H_
#define TOOLS_ONDEL_INTERRUPT_H_

namespace ondel {

// Installs the handlers; from then on the signals only set the flag.
void CatchInterrupts();

// Whether SIGINT or SIGTERM came since CatchInterrupts.
bool Interrupted();

}  // namespace ondel

#endif  // TOOLS_ONDEL_INTERRUPT_H_
