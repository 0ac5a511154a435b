// gui/layout_routines.h: routines of the layout dialect (gui/layout*.zyl), each reading its
// arguments from the current frame and leaving its result in cell 0.
#pragma once

namespace zyl::gui::routines {

// pane metrics-fn align: whether align-faces, aligning the faces of [pane] from its index to
// [align], would move none of them: the pane at its tail, or [align] the word top or left with
// each face one whose options and type read as plain values, the global `metrics?` still
// [metrics-fn] (what align-faces noted of it at start-up) and system/view/metrics/margins an
// empty map. Reads only; false whenever the
// Zyl code is to run.
void row_in_place();

// words stock plain general: the reset of layout's walk at a return, done here when it would
// change nothing but the walk's locals. [words] are the walk's words cursor bound max-sz begin
// nxt align spec p list origin spacing axis anti direction below? vid (running locals);
// [stock] holds align-faces, row-in-place and metrics? as at start-up. When the cursor, bound,
// origin and spacing are pairs, max-sz is an integer and every sum stays a pair's coordinate,
// vid's debug? is off, its align-faces and row-in-place are the stock ones and the row stays
// as it is (row_in_place), and the spec is at the word return or an alignment word follows:
// the locals set as the reset would set them and [plain] answered. Else [general], nothing
// changed.
void row_end();

// value 'cursor spacing max-sz: the key layout's walk switches on for [value] (the value when a
// word, else none), after the step that turns the cursor (the word cursor, a running local)
// into a point when it is a pair and a fractional amount may be added to it ([spacing] a
// point2D!, or [max-sz] a float!).
void walk_key();

// value styling? css vid 'name 'style 'tmpl plain general: the steps of layout's walk for a
// style use of [value]. When its style is found by the plain steps (not [styling?], a word that
// is no word of the walk, [css] empty from its index, the styles of [vid] a map holding a block
// for the word, whose template is a block whose type is a word or lit-word other than window
// and which holds no word spelt actors) and the three words are running locals: name set to
// none, style to the entry, tmpl to its template, and [plain] answered, whose steps are what
// is left of the general ones. Else [general], nothing changed.
void step_steps();

// face 'cursor 'max-sz 'off origin spacing axis anti divides at-offset plain general: the
// steps that place a face after the cursor, outside a grid: when [divides] and [at-offset] are
// not set, the words cursor and max-sz (running locals) hold a pair and an integer, [origin]
// and [spacing] are pairs, [axis] and [anti] the words x and y, the face's size a plain pair
// and every coordinate fits: the placement done (the cursor moved past the face, max-sz grown,
// off the face's offset) and [plain] answered, whose steps are what is left of the general
// ones. Else [general], nothing changed.
void place_steps();

// style styling?: the block that `select style 'init` gives, unless [styling?] is true; else
// none (also when the selected value is no block).
void style_init();

// face name: false when `select system/view/metrics/<name> face/type` would read only plain
// values (no function to call on the way) and give none or false, the face's type being a
// word and the metric a map; else true. Reads only.
void metric_busy();

// face panel: true when layout's check for a colour of [face] (its color, [panel]'s type, its
// type, then `not metric-busy? face 'colors`) would read only plain values and end in true at
// the last of them at the latest: [face] and [panel] faces, the colors metric idle for the
// face's type. Else false, for the check itself to run. Reads only.
void colors_idle();

// template value align: a new block of [template]'s first ten values, the second, fourth,
// sixth, eighth and tenth replaced by [value], [align] and three nones, as compose/only makes
// the options block of a placed face from a template holding parens there.
void options_row();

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

// face opts style spec css styles no-skip guards end-guards locals: fetch-options' scan and
// the steps after it up to the setting of the options, for the commonest options: at most one
// string, then the tail, a second string or a word that ends the options (a style of [css] or
// [styles], or a word that is no keyword, starts no actor and stands for no value the scan
// takes), with the steps after the scan each doing nothing (options_plain) and the words of
// the pairs block [guards] still holding the values noted after them, and those of
// [end-guards] too unless a style ends the options. Then it clears [opts], sets its text and
// answers the position the scan stops at; else false, having changed nothing the general
// scan does not set again. The answer goes to the local that the first word of [locals]
// names (p), the position to the second's (spec) too; when either names no local that a
// set-word stores into at once, it answers false and sets nothing.
void plain_scan();

// face opts words user-size? tight? styling? do-with containers platform-size-text guards locals:
// fetch-options' steps after the setting of the options, when none but the automatic size does
// anything: no actors block to make into an object (unless styling), no `tight` or `with`, no
// tab panel, no margins for the type (unless styling), a face measured by its text alone when
// measured (calc-size, with system/view/platform/size-text still [platform-size-text]), no
// width (size-x) or style size words, and the words of [guards] holding their values. Answers
// the new size when it differs from the face's, true when the size stays, false whenever the
// Zyl code is to run; the answer goes to the local that the word of [locals] names (new), or
// when it names no local that a set-word stores into at once, false goes nowhere. Reads only
// else; the face's change hook, which runs when the caller sets the new size, changes none
// of what was read.
void plain_size();

} // namespace zyl::gui::routines
