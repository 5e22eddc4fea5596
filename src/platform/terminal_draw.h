// The bytes that make a terminal show the PC screen: plain typing since the
// last draw goes as it was written; anything else by a copy of what the
// terminal shows, the screen's scrolls done as the terminal's own (its scroll
// region, line feeds), then only the cells that still differ, the rendition
// (SGR) when it changes and the cheapest cursor moves. No input or output:
// terminal.cpp owns the device and writes what this appends.
#pragma once

#include <string>

namespace pc {

// What the drawing knows of the terminal.
struct draw_terminal {
    int rows;
    int cols;
    int colours;       // below 8: none, shown as a monochrome adapter does
    bool erase_fills;  // a scroll or an erase blanks in the current background (bce)
};

// What the terminal shows is unknown: the next draw clears it and draws all.
void draw_invalidate();
// Appends what brings the terminal from what it shows to the screen and its
// cursor; nothing when neither changed since the last draw.
void draw_screen(std::string& out, const draw_terminal& t);
// Appends what leaves the terminal plain for another program: default
// rendition, the whole screen as scroll region, the cursor shown at the
// screen's cursor. What the terminal shows is unknown afterwards.
void draw_release(std::string& out, const draw_terminal& t);
}  // namespace pc
