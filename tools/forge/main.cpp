// forge OUTDIR: writes the default demo's data into OUTDIR/data and
// OUTDIR/textures, and the program's icon into OUTDIR/icons.
#include "forge.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: forge OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    if (!forge_make_folder(out) || !forge_make_folder(out + "/data") ||
        !forge_make_folder(out + "/textures"))
        return 1;
    if (!forge_textures(out)) return 1;
    if (!forge_music(out)) return 1;
    if (!forge_scenes(out)) return 1;
    if (!forge_layer_sets(out)) return 1;
    if (!forge_icon(out)) return 1;
    return 0;
}
