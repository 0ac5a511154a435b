// gui/face_routines.h: routines the face change hooks (gui/faces.zyl) keep in their own
// context. Each reads its arguments from the current frame and leaves its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// face word old new: the owners a face's hook gives on an assignment of [new] over [old] to
// field [word]: [old] (a series or object) is released deeply and [new] made owned by face
// and word (a font, para, edge, actors or extra value takes none). Answers true once done,
// false, having changed nothing, for a value the hook's own code is to handle.
void hand_over_owner();

} // namespace zyl::gui::routines
