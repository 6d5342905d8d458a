/*
 * Holds one complete play session as script text, a command per line, with say lines that announce
 * what the next commands should show. The steps build on each other: the sprint figures rest on
 * the size the H presses left, and the waiting change needs the character gone before G is
 * pressed.
 */
#include "testbed/game/builtin_session.h"

namespace testbed::game {

const char* const kBuiltinSession = R"(# The built-in session.
say The module was loaded: its start-up wrote config/MirrelGorvan.cfg and set-up found the engine.
say A player controller begins play: the module captures the character's movement values.
begin-play
say The character walks at 600 on the ground; with no size change pending the module is quiet.
say (Each speed line shows the velocity its tick began with.)
ground on
move on
tick 0.016666668 30
say G pressed: the target size becomes 0.8 and the size eases there tick by tick, speed falling.
press G
release G
tick 0.016666668 240
say H pressed twice: the target becomes 1.0, then 1.25.
press H
release H
press H
release H
tick 0.016666668 300
say Sprint pressed on the ground: the walking speed becomes 600 x 1.25 x 1.8 = 1350.
sprint-press
tick 0.016666668 3
say Sprint released: the next line still shows the sprint, then walking returns to 750.
sprint-release
tick 0.016666668 3
say Sprint pressed in the air: the factor stays 1.0 for that transition.
ground off
sprint-press
tick 0.016666668 3
sprint-release
ground on
tick 0.016666668 3
say G pressed twelve times: the target stops at the lower limit 0.1.
press G
press G
press G
press G
press G
press G
press G
press G
press G
press G
press G
press G
release G
tick 1 10
say H pressed forty times: the target stops at the upper limit 100.
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
press H
release H
tick 1 10
say A level change destroys the character; G is pressed meanwhile and the change waits.
destroy-character
press G
release G
tick 0.016666668 3
say A new character begins play: the waiting change runs on it.
begin-play
tick 1 10
say The loader unloads the mod.
unload
)";

}  // namespace testbed::game
