// gui/awake_routines.h: routines that system/view/awake (gui/view_system.zyl) keeps in its own
// context. Each reads its arguments from the current frame and leaves its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// handlers face event guards: [handlers] (a block of name and function pairs) from the first
// pair on whose call through do-safe would, for object [face] and event [event], run none of
// the event's work: a start-up handler, as the boot made it, whose first test lets the event
// by with none or the event itself, which awake's loop then passes over. [guards] holds
// global words and the values they held at start-up (do-safe and the natives that do-safe,
// awake's loop and those handlers' tests call): while one differs, or for any other value,
// the block comes back as it was given.
void idle_handlers();

} // namespace zyl::gui::routines
