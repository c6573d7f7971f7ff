// The player's store of entries waiting to be saved, kept in a folder of
// the test's own: XDG_STATE_HOME names a fresh folder while this lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

struct StateHome {
    std::string path;
    StateHome()
    {
        char name[] = "/tmp/kora-state-XXXXXX";
        if (mkdtemp(name))
            path = name;
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome()
    {
        unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    StateHome(const StateHome &) = delete;
    StateHome &operator=(const StateHome &) = delete;
    // The records that wait in the store, in whatever folder.
    int records() const
    {
        int n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            n += it->path().filename().string().rfind("r.", 0) == 0;
        return n;
    }
};
