// The setup dialog. (Interim: accepts the remembered choice without
// asking; the interactive dialog replaces this.)
#include "kwdcfg/setup.h"

bool setup_dialog(uint32_t* word) { return word != nullptr; }
