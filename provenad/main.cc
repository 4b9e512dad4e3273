// provenad: started once by the boot sequence; takes no arguments.
#include "provenad/boot_tasks.h"

int main() {
  provenad_run();
  return 0;
}
