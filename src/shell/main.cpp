/*
 * Hands the command line to demo_main and returns its result as the exit code.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return demo_main(argc, argv); }
