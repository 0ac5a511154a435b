// gui/awake_routines.h: routines that system/view/awake (gui/view_system.zyl) keeps in its own
// context. Each reads its arguments from the current frame and leaves its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// handlers face event guards flag: [handlers] (a block of name and function pairs) from the first
// pair on whose call through do-safe would, for object [face] and event [event], run none of
// the event's work: a start-up handler, as the boot made it, whose first test lets the event
// by with none or the event itself, which awake's loop then passes over. [guards] holds
// global words and the values they held at start-up (do-safe and the natives that do-safe,
// awake's loop and those handlers' tests call): while one differs, or for any other value,
// the block comes back as it was given. The word [flag] is set to [face] when every handler
// is one of those (the capture phase, called next, then looks whether it too would run
// nothing), else to none.
void idle_handlers();

// [face capturing? capture-events started guards]: whether capture-events (the function
// [started], still the one its body calls) would answer none for object [face] at once,
// running no actor: [capturing?] is none or false, each face up the parent chain is an object
// whose `parent` holds a plain value, the chain ends within 64 faces, there is room on the
// stacks, and [guards] hold (as for idle_handlers).
void idle_capture();

// face event awake started guards more-guards: whether awake/with [event] on the parent of
// [face], as awake's bubbling calls it, would answer none, running no actor: [event]'s type is
// a word other than close, each face up the parent chain is an object whose `actors` reads as
// no object and whose `parent` holds a plain value, the chain ends within 64 faces, there is
// room on the stacks, the function [awake] that the body calls is still [started], and
// [guards] and [more-guards] (word and start-up value pairs) hold. Reads only.
void idle_bubble();

} // namespace zyl::gui::routines
