// gui/list_routines.h: the row listing of the terminal's text lists (gui/tui_helpers.zyl).
#pragma once

namespace zyl::gui::routines {

// txt data append-fn foreach-fn: appends to string [txt] each entry of block [data] from its
// index, each followed by a line feed, as `foreach entry data [append append txt entry lf]`
// does, when every entry is text, a char, an integer or a word and the global `append` and
// `foreach` are still [append-fn] and [foreach-fn]: true. False, having appended nothing,
// whenever the Zyl loop is to run.
void list_rows();

} // namespace zyl::gui::routines
