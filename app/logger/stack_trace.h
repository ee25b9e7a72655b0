#pragma once

#include <QString>

// Text of the current call stack, one frame per line, innermost first,
// skipping the frames of this function.
QString currentStackTrace(int maxFrames = 12);
