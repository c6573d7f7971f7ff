// A sound file that is missing while the device is open: the message the
// player sees at the top left of the window, and nothing sent to the device.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "capture.h"
#include "deziv1.h"
#include "korasnd.h"
#include "koraxx.h"
#include "screen.h"

constexpr int kCells = 30; // more than the longest message, so its end shows

static void openOnce()
{
    openScreenOnce();
}

// Glyphs of our own that differ for every code, so each cell on the window
// names exactly one character.
static void distinctGlyphs()
{
    for (int c = 0; c < 255; c++)
        for (int r = 0; r < 8; r++)
            tabla[c * 8 + r] = (unsigned char)(r % 2 ? c ^ 0xFF : (c * (r + 1)) ^ 0x5A);
}

// The text drawn in the top row of cells of the window at the current scale:
// each cell is matched against the glyph table; the first cell that matches
// no glyph ends the text.
static std::string textOnWindow()
{
    int cw = 8 * FONTX, ch = 8 * FONTY;
    Grab g(Miventana, 0, 0, kCells * cw, ch);
    if (!g.image)
        return "<no image>";
    unsigned long paper = Grab(Miventana, 600, 400, 1, 1).at(600, 400);
    std::string text;
    for (int cell = 0; cell < kCells; cell++) {
        unsigned char rows[8];
        for (int r = 0; r < 8; r++) {
            rows[r] = 0;
            for (int j = 0; j < 8; j++)
                if (g.at(cell * cw + j * FONTX, r * FONTY) != paper)
                    rows[r] |= 0x80 >> j;
        }
        int code = 0;
        while (code < 255 && memcmp(&tabla[code * 8], rows, 8) != 0)
            code++;
        if (code == 255)
            break;
        text += (char)code;
    }
    return text;
}

TEST(SoundScreen, AMissingFileShowsFileNotFoundAndWritesNothing)
{
    openOnce();
    SETBUFFER = 1;
    paleta();
    distinctGlyphs();
    FONTX = 1;
    FONTY = 2;

    char name[] = "/tmp/kora-sound-screen-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string dir = name, home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // The device here is a plain file: whatever play_raw writes lands in it.
    std::string device = dir + "/device";
    sound_fd = open(device.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GT(sound_fd, 0);

    struct Case {
        const char *what;
        std::function<void()> play;
    } cases[] = {
        {"play_raw", [] { play_raw("no-such-effect.raw"); }},
        {"cue 3 without bajar.raw", [] { deziv1::fxsound(3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INK = 15;
        PAPER = 0;
        clear(0);
        redraw();
        EXPECT_EQ(textOnWindow(), "");
        c.play();
        redraw();
        EXPECT_EQ(textOnWindow(), "Fichero no encontrado");
        EXPECT_EQ(std::filesystem::file_size(device), 0u);
    }

    close(sound_fd);
    sound_fd = 0;
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
}
