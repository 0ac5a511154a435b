// gui/face_routines.cpp: the common work of a face's change hook, done at once.
//
// The hook releases the value a field held and gives the new one to the face, turns a new
// text into data, marks the field changed and picks how the change goes out. For the common
// values (strings, blocks, values that are no series; a text that loads as nothing; a plain
// state block) each is a fixed sequence that runs no language code and raises no error; any
// other case is left to the hook's own code, so that what it does and reports stays as it was.
#include "gui/face_routines.h"

#include <iterator>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/interp.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "gui/terminal/face.h"
#include "lexer/lexer.h"
#include "library/held_system.h"
#include "library/predicates.h"
#include "library/routine_registry.h"
#include "library/routines.h"
#include "runtime/collector.h"
#include "runtime/ownership.h"

namespace zyl::gui::routines {

namespace {

enum class owned { no, yes, other };

// The value of the predicates' word for series!, which owner_kind reads.
const cell* series_types() {
    return context::get_value(&predicates::typeset_words[predicates::TS_SERIES]);
}

// Whether the hook would change the owner of [v]: not for a value that is no series and no
// object (by [ts], the predicates' series! as series_types reads it), yes for a string or block.
ZYL_INLINE owned owner_kind(const cell* v, const cell* ts) {
    uint8_t t = v->type();
    if (t == T_unset || ts->type() != T_typeset) return owned::other;
    bool series = typeset::has(ts, t);
    if (series && (t == T_string || t == T_block)) return owned::yes;
    return series || t == T_object ? owned::other : owned::no;
}

// Whether the canonical symbol [w] names a field whose new value the face does not own.
const char* const UNOWNED_NAMES[] = {"font", "para", "edge", "actors", "extra"};
symbol_set<5> unowned_names(UNOWNED_NAMES);
bool unowned_symbol(uint32_t w) { return unowned_names.has(w); }

// Whether [word] names a field whose new value the face does not own.
bool unowned_field(const cell* word) { return unowned_symbol(symbol::resolve(word->w2)); }

// Cell [i] of block [blk] counted from its index, or null past the tail (where a path gives none).
const cell* item(const cell* blk, uint32_t i) {
    return i < block::rs_length_q(blk) ? block::rs_abs_at(blk, blk->w1 + i) : nullptr;
}

// Whether the hook's step from the new text of [face] to its data sets data none through
// [data] (a word): no options, and a text that is none or scans as no value of the global
// `scalar!` types; false too when the global `scan` or `set-quiet` is no longer [scan] or
// [quiet]. May allocate: [face] is kept here.
bool clears_data(cell& face, const cell& data, const cell* scan, const cell* quiet) {
    static slot_cache scan_sym("scan"), set_quiet_sym("set-quiet");
    uint8_t dt = data.type();
    if (!tui::is_face(&face) ||
        !(dt == T_word || dt == T_set_word || dt == T_lit_word || dt == T_get_word) ||
        !global_is(scan_sym, scan) || !global_is(set_quiet_sym, quiet) ||
        tui::field(&face, tui::F_OPTIONS)->type() == T_block ||
        is_function(tui::field(&face, tui::F_OPTIONS)))
        return false;
    cell text = *tui::field(&face, tui::F_TEXT);
    // Any text but a string or none (an unset one, a function) the hook's code evaluates.
    if (text.type() == T_none) return true;
    if (text.type() != T_string) return false;
    collector::keep kf{&face}, kt{&text};
    int32_t t = lexer::scan_first_type(&text, string::rs_length_q(&text));
    if (t == 0) return true;
    // A scanned type among the wanted ones loads: the hook's code does that.
    const cell* scalar = context::get_value(&predicates::typeset_words[predicates::TS_SCALAR]);
    return scalar->type() == T_typeset &&
           !typeset::has(scalar, t < 0 ? uint32_t(T_error) : uint32_t(t));
}

// Whether the global `modify` is still the action: one replaced since is the hook's to call.
bool modify_is_action() {
    static slot_cache modify_sym("modify");
    const cell* m = modify_sym.in(context::global());
    return m && m->type() == T_action && m->w1 == A_modify - 1u;
}

} // namespace

void hand_over_owner() {
    if (!routine_registry::standins_on()) {
        *stack::arg(0) = logic::make_value(false);
        return;
    }
    const cell* word = stack::arg(1);
    const cell* ts = series_types();
    owned old_kind = owner_kind(stack::arg(2), ts);
    bool take = word->type() == T_word && !unowned_field(word);
    owned new_kind = take ? owner_kind(stack::arg(3), ts) : owned::no;
    if (word->type() != T_word || old_kind == owned::other || new_kind == owned::other ||
        ((old_kind == owned::yes || new_kind == owned::yes) && !modify_is_action())) {
        *stack::arg(0) = logic::make_value(false);
        return;
    }
    if (old_kind == owned::yes) owner::clear_deep(stack::arg(2));
    if (new_kind == owned::yes) {
        owner::clear_deep(stack::arg(3));
        cell w = *word;
        owner::set_owned(stack::arg(3), stack::arg(0), &w);
    }
    *stack::arg(0) = logic::make_value(true);
}

void text_synced() {
    // Copied off the frame: the scan below uses the stack above the routine's cells.
    cell face = *stack::arg(0), data = *stack::arg(1);
    bool done = routine_registry::standins_on() && clears_data(face, data, stack::arg(2), stack::arg(3));
    if (done) context::set_word_value(&data, &none_value, data.w1, false);
    *stack::arg(0) = logic::make_value(done);
}

namespace {

// Whether [word] names a field as the hook is given it: a word, or a set-word while the face
// is made; the owner record keeps it as a word.
bool field_word(const cell* word) { return word->type() == T_word || word->type() == T_set_word; }

// quick_change's work for a change of the field text (quick_change has checked the word),
// on cells copied off the frame: answers whether it was done.
bool text_change(cell face, cell word, cell old, cell now, cell data, const cell* scan,
                 const cell* quiet) {
    static const char* const names[] = {"text", "field"};
    static symbol_set<2> types(names);
    bool done = tui::is_face(&face);
    if (done) {
        const cell* type = tui::field(&face, tui::F_TYPE);
        done = type->type() == T_word && types.has(symbol::resolve(type->w2));
    }
    owned old_kind = owned::other, new_kind = owned::other;
    if (done) {
        // A string or none, old and new: no pane, no image, a plain owner change.
        const cell* ts = series_types();
        old_kind = old.type() == T_none || old.type() == T_string ? owner_kind(&old, ts) : owned::other;
        new_kind = now.type() == T_none || now.type() == T_string ? owner_kind(&now, ts) : owned::other;
        done = old_kind != owned::other && new_kind != owned::other &&
               ((old_kind != owned::yes && new_kind != owned::yes) || modify_is_action());
    }
    {
        collector::keep ko{&old}, kn{&now};
        done = done && clears_data(face, data, scan, quiet);
    }
    if (done) {
        bool same = cells::identical(&old, &now);
        if (!same && old_kind == owned::yes) owner::clear_deep(&old);
        if (!same && new_kind == owned::yes) {
            owner::clear_deep(&now);
            cells::set_type(&word, T_word);
            owner::set_owned(&now, &face, &word);
        }
        context::set_word_value(&data, &none_value, data.w1, false);
    }
    return done;
}

// The names a change's field word is compared with, made before any cell's address is taken.
enum { STATE, EXTRA, SIZE, OFFSET, PANE, FONT, PARA, SELECTED, PARENT, TEXT, DATA, FIELD };
const char* const CHANGE_NAMES[] = {"state", "extra",    "size",   "offset", "pane", "font",
                                    "para",  "selected", "parent", "text",   "data", "field"};
static_assert(std::size(CHANGE_NAMES) == FIELD + 1);
symbol_set<12> change_names(CHANGE_NAMES);

// The hook's general code for a change of [face]'s field [word] (a field word, its canonical
// symbol [w]) that is no text of a field or text face, when its only step is the owner
// change: done, true; false, having changed nothing, for everything else (a change that
// changes nothing included).
bool plain_change(cell* face, const cell* word, uint32_t w, cell* old, cell* now) {
    const uint32_t* sym = change_names.ids;
    if (!tui::is_face(face)) return false;
    if (w == sym[STATE] || w == sym[EXTRA]) return false;
    if (w == sym[SIZE] || w == sym[OFFSET]) {
        // Only a pair or none over a pair or none, and another than it was.
        uint8_t a = old->type(), b = now->type();
        if ((a != T_none && a != T_pair) || (b != T_none && b != T_pair)) return false;
        if (a == b && (a == T_none || (old->w2 == now->w2 && old->w3 == now->w3))) return false;
    }
    if (w == sym[PANE] || w == sym[FONT] || w == sym[PARA] || w == sym[SELECTED]) return false;
    // The hook's code reads the type: an unset one fails, a function runs.
    const cell* type = tui::field(face, tui::F_TYPE);
    if (acts(type)) return false;
    if (w == sym[TEXT] || w == sym[DATA]) {
        uint32_t t = type->type() == T_word ? symbol::resolve(type->w2) : 0;
        if (t == sym[FIELD] || t == sym[TEXT]) return false;
    }
    // An image given up is detached, and two blocks may be one pane: the hook's code does those.
    if (old->type() == T_image || (old->type() == T_block && now->type() == T_block)) return false;
    if (w == sym[PARENT]) return true;
    const cell* ts = series_types();
    owned old_kind = owner_kind(old, ts);
    owned new_kind = owner_kind(now, ts);
    if (new_kind != owned::no && unowned_symbol(w)) new_kind = owned::no;
    if (old_kind == owned::other || new_kind == owned::other) return false;
    bool same = cells::identical(old, now);
    if (same && old_kind == owned::yes) return true;
    if (old_kind == owned::yes) owner::clear_deep(old);
    if (new_kind == owned::yes) {
        owner::clear_deep(now);
        cell w2 = *word;
        cells::set_type(&w2, T_word);
        owner::set_owned(now, face, &w2);
    }
    return true;
}

// quick_change's work on the frame's face, word, old, new, data, scan and set-quiet cells.
bool quick_work() {
    const uint32_t* sym = change_names.made().ids;
    const cell* word = stack::arg(1);
    if (!field_word(word)) return false;
    uint32_t w = symbol::resolve(word->w2);
    return (w == sym[TEXT] && text_change(*stack::arg(0), *word, *stack::arg(2), *stack::arg(3),
                                          *stack::arg(4), stack::arg(5), stack::arg(6))) ||
           plain_change(stack::arg(0), word, w, stack::arg(2), stack::arg(3));
}

} // namespace

void quick_change() {
    *stack::arg(0) = logic::make_value(routine_registry::standins_on() && quick_work());
}

namespace {

// The names the sync answers read. Making a name may allocate, and so move the buffers that
// hold a face's values and its state block: each routine makes them (names()) before it
// takes any cell's address, and hands them down.
constexpr const char* FIELD_NAMES[tui::FACE_FIELDS] = {
    "type",     "offset",   "size",     "text",  "image",   "color",  "menu", "data",
    "enabled?", "visible?", "selected", "flags", "options", "parent", "pane", "state",
    "rate",     "edge",     "para",     "font",  "actors",  "extra",  "draw"};
constexpr const char* SYNC_TYPES[] = {"window", "rich-text"};
enum { WINDOW, RICH_TEXT };
struct sync_names {
    slot_cache system{"system"}, view{"view"}, auto_sync{"auto-sync?"}, debug{"debug?"};
    symbol_set<2> types{SYNC_TYPES};
    symbol_set<tui::FACE_FIELDS> fields{FIELD_NAMES}; // the face's fields, by changed bit
    uint32_t start = ~0u; // the start they were all made for
};
sync_names sync_names_made;
[[gnu::noinline]] void make_sync_names() {
    sync_names& n = sync_names_made;
    make_names(n.system, n.view, n.auto_sync, n.debug, n.types, n.fields);
    n.start = event::starts;
}
ZYL_INLINE sync_names& names() {
    if (sync_names_made.start != event::starts) [[unlikely]] make_sync_names();
    return sync_names_made;
}

// The value of `system/view`, or null when there is none.
const cell* view_of(sync_names& n) { return object_field(n.system.in(context::global()), n.view); }

// The truth of `<view>/<name>`, [view] as view_of gives it: 1 or 0, -1 when the path would
// not just read a value (none there, or a function it calls).
int truth_in(const cell* view, slot_cache& name) {
    const cell* v = object_field(view, name);
    if (!v || acts(v)) return -1;
    return logic::is_true(v, false) ? 1 : 0;
}

// system/view as the debug test last found it, and the place of its debug? field: while it is
// held, the test reads the flag with no search.
::zyl::routines::held_system held_view;
uint32_t debug_at = 0;
void mark_held_view() { held_view.mark(); }

// debug_truth when the held places do not hold: the flag found by name, the places held again.
[[gnu::noinline]] int debug_truth_found(sync_names& n) {
    held_view.forget();
    const cell* view = view_of(n);
    int truth = truth_in(view, n.debug);
    // Found all three: their places are kept (nothing here allocates).
    if (view && view->type() == T_object && n.debug.in(view->w1)) {
        debug_at = uint32_t(n.debug.index);
        held_view.hold(uint32_t(n.system.index), uint32_t(n.view.index), mark_held_view);
    }
    return truth;
}

// truth_in(view_of(n), n.debug): whether the hooks print their changes.
ZYL_INLINE int debug_truth(sync_names& n) {
    if (node_id view = held_view.context()) {
        const cell* v = context::value_at(view, debug_at);
        uint8_t t = v->type();
        if (t == T_none || t == T_logic) return t == T_logic && v->w1 != 0; // as it is mostly
        if (acts(v)) return -1;
        return 1;
    }
    return debug_truth_found(n);
}

enum sync_by : int32_t {
    SYNC_GENERAL = 0, SYNC_UPDATE = 1, SYNC_SHOW = 2, SYNC_READ = 3, SYNC_NONE = 4
};

// How the hook sends a change of the realised [face] with state block [st]: nothing while it
// has no handle or auto-sync is off, update-view for a leaf (no window) with nothing pending
// while debug is off, show otherwise; SYNC_GENERAL for a value the hook's code is to read.
sync_by sync_of(sync_names& n, const cell* face, const cell* st) {
    const uint32_t window = n.types.ids[WINDOW];
    const cell* handle = item(st, 0);
    if (handle && acts(handle)) return SYNC_GENERAL;
    if (!handle || !logic::is_true(handle, false)) return SYNC_NONE;
    // Nothing below allocates or runs code: the view's cell stays where it is.
    const cell* view = view_of(n);
    int on = truth_in(view, n.auto_sync);
    if (on <= 0) return on < 0 ? SYNC_GENERAL : SYNC_NONE;
    const cell* pane = tui::field(face, tui::F_PANE);
    if (is_function(pane)) return SYNC_GENERAL;
    if (pane->type() != T_none) return SYNC_SHOW;
    const cell* type = tui::field(face, tui::F_TYPE);
    if (type->type() != T_word) return SYNC_GENERAL;
    if (symbol::resolve(type->w2) == window) return SYNC_SHOW;
    const cell* pending = item(st, 2);
    if (pending && pending->type() != T_none) {
        if (pending->type() != T_block) return SYNC_GENERAL;
        if (!block::rs_tail_q(pending)) return SYNC_SHOW;
    }
    int traced = truth_in(view, n.debug);
    return traced < 0 ? SYNC_GENERAL : traced ? SYNC_SHOW : SYNC_UPDATE;
}

// The changed bit of the face field [word], 0 for a word that names none.
uint32_t field_bit(sync_names& n, const cell* word) {
    const uint32_t* ids = n.fields.ids;
    uint32_t w = symbol::resolve(word->w2);
    for (uint32_t i = 0; i < tui::FACE_FIELDS; i++)
        if (ids[i] == w) return 1u << i;
    return 0;
}

// How the hook sends a change of [face] whose state [st] is no block: update-view for a
// rich-text face (its type a word of any kind that equals rich-text), nothing for another
// type; SYNC_READ for a state or type that the hook's own code is to read (unset, it fails;
// a function, it runs).
ZYL_INLINE sync_by unrealised_sync(sync_names& n, const cell* face, const cell* st) {
    const uint32_t rich_text = n.types.ids[RICH_TEXT];
    const cell* type = tui::field(face, tui::F_TYPE);
    if (acts(st) || acts(type)) return SYNC_READ;
    switch (type->type()) {
    case T_word:
    case T_set_word:
    case T_get_word:
    case T_lit_word:
    case T_refinement:
        return symbol::resolve(type->w2) == rich_text ? SYNC_UPDATE : SYNC_NONE;
    default: return SYNC_NONE;
    }
}

// marked_sync's answer for [face]'s field [word], [n] as names() made them; [mark] marks the
// field changed where the answer says so. Allocates nothing.
sync_by marked_answer(sync_names& n, const cell* face, const cell* word, bool mark) {
    const cell* st = tui::is_face(face) ? tui::field(face, tui::F_STATE) : nullptr;
    // With the stand-ins off, the hook's own code reads the state and does the rest.
    if (!routine_registry::standins_on()) return st && st->type() != T_block ? SYNC_READ : SYNC_GENERAL;
    if (st && st->type() != T_block) return unrealised_sync(n, face, st);
    // The second cell written in place: a state block long enough, owned by nothing.
    cell* bits = st && st->type() == T_block && block::rs_length_q(st) >= 2 && !owner::owned_q(st)
                     ? block::rs_abs_at(st, st->w1 + 1)
                     : nullptr;
    uint32_t bit = word->type() == T_word ? field_bit(n, word) : 0;
    sync_by by = bits && bits->type() == T_integer && bit ? sync_of(n, face, st) : SYNC_GENERAL;
    if (mark && by != SYNC_GENERAL)
        *bits = integer::make_value(int32_t(uint32_t(integer::get(bits)) | bit));
    return by;
}

// Whether assigning [v] may change what marked_answer reads: a block or object, which may
// hold the face's state block, whose owner the change would then set or clear.
bool may_own_state(const cell* v) {
    return series::is_any_block(v->type()) || v->type() == T_object;
}

} // namespace

void marked_sync() {
    sync_names& n = names(); // before any cell's address is taken
    sync_by by = marked_answer(n, stack::arg(0), stack::arg(1), true);
    *stack::arg(0) = by == SYNC_NONE ? none_value : integer::make_value(by);
}

void quiet_change() {
    sync_names& n = names();
    const cell* face = stack::arg(0);
    const cell* word = stack::arg(1);
    // Each step of the hook checked first, none of them acting: debug off, no reaction to the
    // face, nothing to send; then quick_change's work, which changes none of those.
    bool quiet = routine_registry::standins_on() && debug_truth(n) == 0 &&
                 zyl::routines::reactivity_idle(*face, *stack::arg(7));
    // The state read after the reactions' check, which may allocate at its first use; with the
    // stand-ins on, marked_answer's for an unrealised face is unrealised_sync's.
    const cell* st = quiet && tui::is_face(face) ? tui::field(face, tui::F_STATE) : nullptr;
    bool state_block = st && st->type() == T_block;
    quiet = quiet &&
            (st && !state_block ? unrealised_sync(n, face, st)
                                : marked_answer(n, face, word, false)) == SYNC_NONE &&
            !(state_block && (may_own_state(stack::arg(2)) || may_own_state(stack::arg(3))));
    bool done = quiet && quick_work();
    // Only a state block is marked; quick_work leaves the state field as it was.
    if (done && state_block) marked_answer(n, stack::arg(0), stack::arg(1), true);
    *stack::arg(0) = logic::make_value(done);
}

void deep_change_idle() {
    static slot_cache worker("on-face-deep-change*");
    sync_names& n = names();
    bool idle = routine_registry::standins_on() && stack::arg(0)->type() == T_none &&
                global_is(worker, stack::arg(1)) && debug_truth(n) == 0;
    *stack::arg(0) = logic::make_value(idle);
}

namespace {

// Both hooks ask these first and only: when either answers true, the hook's call is answered by
// it alone (eval/interp_guard.cpp).
const bool guards_added = (interp::add_guard(&quiet_change), interp::add_guard(&deep_change_idle), true);

} // namespace

} // namespace zyl::gui::routines
