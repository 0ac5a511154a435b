// gui/face_routines.h: routines the face change hooks (gui/faces.zyl) keep in their own
// context. Each reads its arguments from the current frame and leaves its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// face word old new: the owners a face's hook gives on an assignment of [new] over [old] to
// field [word]: [old] (a series or object) is released deeply and [new] made owned by face
// and word (a font, para, edge, actors or extra value takes none). Answers true once done,
// false, having changed nothing, for a value the hook's own code is to handle.
void hand_over_owner();

// face data-word scan set-quiet: the data a field or text face takes from its new text when
// it has no options: none, quietly set through [data-word], unless the text scans as a value
// of the global `scalar!` types (then it loads). Answers true once done, false, having changed
// nothing, when the hook's own code is to run: options, a value to load, or the global `scan`
// or `set-quiet` no longer the function given.
void text_synced();

// face word old new data-word scan set-quiet: the whole of a hook's work before its reactions
// for the common changes: for a new text (string or none, over a string or none) of a field
// or text face without options whose text loads as no wanted value, the owner change of
// hand_over_owner and the data of text_synced; else, for a field with no further step
// than its owners (no pane, font, para or selected, no data or text of a field or text face,
// no image given up, not two blocks, no change that changes nothing), hand_over_owner's.
// Answers true once done, false, having changed nothing, when the hook's code is to run.
void quick_change();

// face word: marks face field [word] changed in the face's state block and answers how the
// hook sends the change: 1 by update-view, 2 by show, none not now; 0, having changed
// nothing, when the hook's own code is to do both (a state or word it does not expect). A face
// with no state block: 1 for a rich-text face, none for another, 3 when the hook's code is to
// read its state or type (unset, or a function).
void marked_sync();

// face word old new data-word scan set-quiet check: the whole of a hook's work when none of
// its steps past quick_change's has anything to do: `system/view/debug?` reads false or none,
// `system/reactivity/check` is still [check] and the reactions hold no record of the face,
// and marked_sync would answer none. Then it does quick_change's work and marked_sync's
// marking and answers true; else false, having changed nothing.
void quiet_change();

// state worker: whether a face's deep-change hook may leave out its call of the worker, which
// would do nothing: the face is unrealised (state none), the global `on-face-deep-change*` is
// still [worker] and `system/view/debug?` reads false or none.
void deep_change_idle();

// quiet_change and deep_change_idle are the evaluator's guards (interp::add_guard): the only
// first step of their hooks, answering true once all is done, false having changed nothing.

} // namespace zyl::gui::routines
