// Text read back cell by cell.
#include "textcheck.h"

#include "koraxx.h"
#include "screen.h"

// Grabs the text's rectangle once and compares each pixel with the font bit it should show,
// stopping at the first mismatch. When the grab has no image it returns false and leaves why
// untouched.
bool textShown(const GameRun &game, int x, int y, const std::string &text, int ink, int paper, int scale,
               std::string *why)
{
    int cell = 8 * scale;
    Grab g(game.window, x, y, cell * (int)text.size(), cell);
    if (!g.image)
        return false;
    unsigned long inkPixel = game.pixelOf(ink), paperPixel = game.pixelOf(paper);
    for (size_t i = 0; i < text.size(); i++) {
        // Without the cast, characters above 127 could index before the font.
        const unsigned char *glyph = &font8x8[8 * (unsigned char)text[i]];
        for (int py = 0; py < cell; py++)
            for (int px = 0; px < cell; px++) {
                // Bit 7 is the leftmost column. At scale 2, px 5 falls in column 2, mask 0x20.
                bool set = glyph[py / scale] & (0x80 >> (px / scale));
                int wx = x + (int)i * cell + px, wy = y + py;
                unsigned long got = g.at(wx, wy);
                if (got != (set ? inkPixel : paperPixel)) {
                    if (why)
                        *why = "'" + text + "' at (" + std::to_string(wx) + ", " + std::to_string(wy) +
                               "): pixel " + std::to_string(got) + ", not the pixel of colour " +
                               std::to_string(set ? ink : paper);
                    return false;
                }
            }
    }
    return true;
}
