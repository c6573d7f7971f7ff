// Fuzz target: a PCX file through loadpcx into a small frame at each pixel
// width and a few places, compared with loadblock and putblock of the same
// file at the same place, which must leave the very same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "koraxx.h"

constexpr int kSlot = 0;
constexpr size_t kHeader = 128;
constexpr int kFrameW = 37, kFrameH = 11;

struct Place {
    int x, y;
};
constexpr Place kPlaces[] = {
    // x             y
    {0,              0},
    {kFrameW - 5,    3},             // rows run past the right edge
    {kFrameW - 1,    kFrameH - 1},   // the last pixel
    {0,              kFrameH},       // just past the end: nothing lands
};

static void freeSlot()
{
    free(grafi[kSlot]);
    free(grafip[kSlot]);
    grafi[kSlot] = grafip[kSlot] = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = writeScratch("picture.pcx", data, size);
    {
        SmallFrame message(kFrameW * 8, 8, 1);   // where a refused block's error(8) goes
        loadblock(kSlot, path.c_str());
    }
    // A block above loadblock's bound has nothing to compare with.
    bool refused = size >= kHeader && !grafi[kSlot];
    for (int nb : kPixelWidths)
        for (const Place &p : kPlaces) {
            SmallFrame drawn(kFrameW, kFrameH, nb);
            CX = p.x;
            CY = p.y;
            loadpcx(path.c_str());
            if (refused)
                continue;
            // loadpcx left the file's colours in the pixel tables, which
            // putblock uses too.
            SmallFrame copied(kFrameW, kFrameH, nb);
            putblock(kSlot, p.x, p.y);
            if (memcmp(drawn.mem, copied.mem, drawn.size()) != 0)
                broken("loadpcx and putblock of the same file differ");
        }
    CX = CY = 0;
    freeSlot();
    return 0;
}
