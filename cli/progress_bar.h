// One download as a line of fenwix-get's live display on a terminal: the name, a bar of the part
// received, the percentage (or segments of a stream), speed, time left and connections, fitted
// to the terminal's width. Names are cut on character boundaries; a line never exceeds the width
// (counting one column per character).
#pragma once

#include <string>
#include <utility>

#include "engine/view.h"

namespace cli {

// `segments`: done and total segments of a stream, or {-1, -1}.
std::string ProgressLine(const engine::View& v, std::pair<int, int> segments, int width);

// The width of the terminal on standard error; 80 when it cannot be told.
int TerminalWidth();

}  // namespace cli
