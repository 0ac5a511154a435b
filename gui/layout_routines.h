// gui/layout_routines.h: routines of the layout dialect (gui/layout*.zyl), each reading its
// arguments from the current frame and leaving its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// pane metrics-fn: whether align-faces, aligning the faces of [pane] from its index to the
// start of their row, would move none of them: each is a face whose options and type read as
// plain values, the global `metrics?` is still [metrics-fn] and system/view/metrics/margins is
// an empty map. Reads only; false whenever the Zyl code is to run.
void row_in_place();

} // namespace zyl::gui::routines
