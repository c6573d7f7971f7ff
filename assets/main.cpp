// makeassets DIR: writes the tile-set sheets, the font file, the sounds of
// the effect cues and the icon files into DIR. makeassets --window-icon
// FILE: writes the window icon source. The same bytes come out on every run.
#include <cstdio>
#include <string>

#include "assets.h"

// The theme of each tile set, in the order of the sheets in datafiles.h:
// theme i is drawn into kSheetFiles[i], which the key i + 1 loads.
static const Theme *const kThemes[] = {
    &kJoyas,      // key 1, the set at start-up
    &kFrutas,     // key 2
    &kPlanetas,   // key 3
    &kFormas,     // key 4
    &kDados,      // key 5
    &kNaipes,     // key 6
};
static_assert(sizeof kThemes / sizeof kThemes[0] == kSheetCount, "one theme for every sheet of datafiles.h");

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--window-icon") {
        if (!writeWindowIcon(argv[2])) {
            perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: makeassets DIR | makeassets --window-icon FILE\n");
        return 2;
    }
    std::string dir = argv[1];
    for (int i = 0; i < kSheetCount; i++) {
        beginSheet(*kThemes[i]);
        kThemes[i]->draw();
        std::string path = dir + "/" + kSheetFiles[i];
        if (!writePcx(path.c_str())) {
            perror(path.c_str());
            return 1;
        }
    }
    std::string font = dir + "/" + kFontFile;
    if (!writeFont(font.c_str())) {
        perror(font.c_str());
        return 1;
    }
    if (!writeSounds(dir.c_str())) {
        perror(dir.c_str());
        return 1;
    }
    if (!writeIcons(dir.c_str())) {
        perror(dir.c_str());
        return 1;
    }
    return 0;
}
