// gui/view_engine_routines.h: routines the view engine (gui/view_engine.zyl) keeps in its own
// context. Each reads its arguments from the current frame and leaves its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// pane changed class known read show started: from the head of [pane] on, passes over the
// faces of face class [class] whose call of show would run no code: realised leaves with
// nothing pending, and, while [read] is none and [show] is [started] (the global show, not
// replaced), unchanged groups of such leaves that [known] does not hold, of at
// most seven faces. It appends the changed leaves (windows and screens aside) to [changed] as
// those calls would, and answers the index of the first other face, or none at the tail.
void pass_clean_faces();

// face changed class known read show started: for a realised group [face] of face class
// [class], with nothing pending or changed and not in [known], whose pane of at most seven
// faces the walk would pass over whole (read none, [show] still [started]), lists the pane's changed leaves in [changed] as that walk
// would and answers the face's handle; none, having listed nothing, for any other face.
void pass_idle_group();

// entry compare?: the reading of a noted pane's leaves, as `reduce/into entry/3 clear entry/5`
// makes it, when each word there only fetches its value; none, having read nothing, else.
// With [compare?], true (the reading left unwritten) when it is cell for cell the clean one in
// entry/6, so equal to it; false, the reading written, when the language's comparison must tell.
void read_leaves();

} // namespace zyl::gui::routines
