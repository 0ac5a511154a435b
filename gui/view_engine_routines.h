// gui/view_engine_routines.h: routines the view engine (gui/view_engine.zyl) keeps in its own
// context. Each reads its arguments from the current frame and leaves its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// pane index changed class: from the face at [index] of [pane] on, passes over the realised
// leaves of face class [class] with nothing pending, appending to [changed] those that have
// changed fields (windows and screens aside); answers the index of the first other face, or
// none at the tail.
void pass_clean_leaves();

} // namespace zyl::gui::routines
