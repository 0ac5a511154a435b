// gui/layout_routines.h: routines of the layout dialect (gui/layout*.zyl), each reading its
// arguments from the current frame and leaving its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// pane metrics-fn: whether align-faces, aligning the faces of [pane] from its index to the
// start of their row, would move none of them: each is a face whose options and type read as
// plain values, the global `metrics?` is still [metrics-fn] and system/view/metrics/margins is
// an empty map. Reads only; false whenever the Zyl code is to run.
void row_in_place();

// face size-text-fn platform-size-text-fn: what calc-size answers for [face] when it measures
// the face's own text: a face of a type measured by its text alone (a word: no list, area or
// rich-text) with a string text, the global `size-text` still [size-text-fn] and
// system/view/platform/size-text still [platform-size-text-fn]: the text's size rounded up to
// whole cells, as a pair. False whenever the Zyl code is to run. Reads only.
void text_cells();

// face opts style: whether fetch-options' steps between its scan and the setting of the
// options on [face] would each do nothing: the style sets no option words of its own and its
// template holds no actors block, the face's type and actors read plainly (no actors block),
// and the options [opts] read plainly with no image or block for data, no image and no
// font, para or flags. Reads only.
void options_plain();

} // namespace zyl::gui::routines
