// The program: starts the local supplier with the preset login and runs the main window
// on the configuration of the program folder until it closes.
#include "app/ui/program.h"

int main(int argc, char** argv) { return RunPersonnelProgram(argc, argv); }
