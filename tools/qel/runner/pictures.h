// The drawing part of sessions (pictures.cpp), as the desktop window needs it.
#pragma once

namespace qel::runner {

class Session;

// Draws every frame and writes the application's captures as they finish, as a window on
// real time needs (sessions draw only the frames they capture, in lockstep).
void use_window_drawing(Session& session);

}  // namespace qel::runner
