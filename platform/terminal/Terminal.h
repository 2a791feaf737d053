#pragma once

namespace terminal {

// Whether standard error is a terminal (progress is then drawn in place).
bool ErrorIsTerminal();

// The width of the terminal on standard error, in columns; 80 when it cannot be told.
int ErrorColumns();

}  // namespace terminal
