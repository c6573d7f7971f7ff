// The score file's bytes for a table.
#include "scoretable.h"

// Holds two sample tables and builds a score file's bytes from a table, so that tests can write or
// compare whole files.
const Table kFive = {{{"ana", 500}, {"bea", 400}, {"carla", 300}, {"dora", 200}, {"eva", 100}}};
const Table kEmpty = {{{"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}}};

std::string slotOf(const char *name)
{
    std::string s(name);
    s.resize(8, '\0');
    return s;
}

std::string fileOf(const Table &t, const char *scratch)
{
    std::string bytes;
    // Lowest byte first: 500, hex 1F4, becomes F4 01 00 00.
    for (const Entry &e : t)
        for (int b = 0; b < 4; b++)
            bytes += (char)(((uint32_t)e.score >> (8 * b)) & 0xFF);
    std::string slots[6];
    for (int r = 0; r < 6; r++)
        slots[r] = slotOf(r < 5 ? t[r].name : scratch);
    for (int i = 0; i < 8; i++)
        for (int r = 0; r < 6; r++)
            bytes += slots[r][i];
    return bytes;
}
