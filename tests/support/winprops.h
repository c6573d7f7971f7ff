// What a window manager and a desktop read from a window: its class, machine,
// process, icon and size hints, and the icon files for comparison.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>

struct WindowProps {
    std::string name;                // WM_NAME
    bool hasClass = false;
    std::string instance, klass;     // WM_CLASS
    std::string machine;             // WM_CLIENT_MACHINE
    long pid = -1;                   // _NET_WM_PID, -1 when absent
    std::vector<unsigned long> icon; // _NET_WM_ICON as read, empty when absent
    long hintFlags = -1;             // WM_NORMAL_HINTS flags, -1 when absent
    int minW = 0, minH = 0, maxW = 0, maxH = 0, baseW = 0, baseH = 0;
};

WindowProps readWindowProps(Display *d, Window w);

// The pictures of an _NET_WM_ICON value by size (square ones only), each as
// its 0xAARRGGBB pixels; empty when the value is malformed.
std::map<int, std::vector<unsigned long>> iconsBySize(const std::vector<unsigned long> &value);

// The icon file of a size under DATA_DIR, decoded by ImageMagick into
// 0xAARRGGBB pixels; empty when it cannot be read.
std::vector<unsigned long> iconFilePixels(int size);

// This machine's name as gethostname gives it.
std::string hostName();
