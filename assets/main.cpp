// makeassets DIR: writes the six tile-set sheets, the font file, the five
// sound effects and the icon files into DIR. makeassets --window-icon FILE:
// writes the window icon source. The same bytes come out on every run.
#include <cstdio>
#include <string>

#include "assets.h"

static const Theme *const kThemes[] = {&kJoyas, &kFrutas, &kPlanetas, &kFormas, &kDados, &kNaipes};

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
    for (const Theme *t : kThemes) {
        beginSheet(*t);
        t->draw();
        std::string path = dir + "/" + t->file;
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
