// The console colours the run shows its messages in, by their numbers in
// the PC text screen's 16-colour palette (setTextColour).
#pragma once

constexpr int CONSOLE_BLUE = 1;
constexpr int CONSOLE_LIGHT_BLUE = 9;
constexpr int CONSOLE_LIGHT_MAGENTA = 13;
constexpr int CONSOLE_YELLOW = 14;

// A step's message while it runs ("Initializing Working Areas...", a
// category's progress text), and the "Finished!" behind it.
constexpr int STEP_MESSAGE_COLOUR = CONSOLE_LIGHT_MAGENTA;
constexpr int FINISHED_COLOUR = CONSOLE_LIGHT_BLUE;
