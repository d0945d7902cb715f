// The program: starts the local supplier with the preset login and runs the main window
// on the configuration of the program folder until it closes. The C library's heap is set
// up before anything else allocates (base/programheap.h).
#include "app/ui/program.h"
#include "base/programheap.h"

int main(int argc, char** argv) {
  SetUpProgramHeap();
  return RunPersonnelProgram(argc, argv);
}
