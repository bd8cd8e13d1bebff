// vantry-tool text SET.ife LINE...: renders lines of text with a font into
// a picture of the demo folder's textures and adds the layer that shows it
// to a layer set (a new set, or the last layer of an existing one).
#pragma once

#include <cstdio>

// The "text" command: arguments after the command word. Returns the exit
// code (0 done, 1 failure, 2 wrong usage).
int text_command(int argc, char** argv);
