// gui/awake_routines.cpp: the handlers that awake's loop may pass over, and the capture phase
// that may answer at once.
//
// Every event goes through the global handlers before its face sees it, and most of them let
// a common event by at their first test: esc for any key but Escape, tab for any event but a
// key-down, and so on. A handler is passed over only when it is the start-up one, word for
// word and binding for binding (a library function, so that no tracer sees its body), when
// its first test reads plain values that let the event by, and when what runs around the call
// (do-safe, the natives of its body and of awake's loop) is still what the boot left: the call
// would then have answered none or the event itself, which the loop takes as "go on", and
// changed nothing. Likewise the capture phase, while capturing? is off, only walks up the
// parent chain to answer none.
#include "gui/awake_routines.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/event.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "gui/terminal/face.h"
#include "library/routine_registry.h"

namespace zyl::gui::routines {

namespace {

// {== Words

// The guards' order: the words of the guard block (gui/view_engine.zyl), each followed by its
// start-up value.
enum guard : uint32_t {
    G_DO_SAFE, G_UNSET, G_IF, G_TRY, G_CATCH, G_EQUAL, G_SET, G_DO, G_NONE, G_CASE,
    G_EVENT_Q, G_UNSET_Q, G_UNLESS, G_FIND, G_SWITCH, G_BLOCK_Q, G_RETURN, G_OBJECT_Q, G_COUNT
};
constexpr const char* GUARD_NAMES[G_COUNT] = {
    "do-safe", "unset", "if", "try", "catch", "=", "set", "do", "none", "case",
    "event?", "unset?", "unless", "find", "switch", "block?", "return", "object?"};

enum name : uint32_t {
    N_FACE, N_EVENT, N_KEY, N_TYPE, N_OPTIONS, N_ESCAPE, N_KEY_DOWN, N_CHANGE, N_CLICK,
    N_WINDOW, N_FACET, N_SYSTEM, N_VIEW, N_DEBUG_Q, N_PARENT, N_CLOSE, N_ACTORS, N_COUNT
};
constexpr const char* NAMES[N_COUNT] = {"face",   "event",  "key",    "type",  "options",
                                        "escape", "key-down", "change", "click", "window",
                                        "facet",  "system", "view",   "debug?", "parent",
                                        "close",  "actors"};

// Canonical symbols, made on the first call of each start of the run-time, and the ids of the
// spellings above, which the boot sources use: a word of that id needs no look-up.
struct symbols {
    uint32_t start = ~0u;
    uint32_t guard[G_COUNT], guard_id[G_COUNT];
    uint32_t name[N_COUNT], name_id[N_COUNT];
};
symbols syms;

void make_symbols() {
    if (syms.start == event::starts) return;
    for (uint32_t i = 0; i < G_COUNT; i++) {
        syms.guard_id[i] = symbol::make(GUARD_NAMES[i]);
        syms.guard[i] = symbol::resolve(syms.guard_id[i]);
    }
    for (uint32_t i = 0; i < N_COUNT; i++) {
        syms.name_id[i] = symbol::make(NAMES[i]);
        syms.name[i] = symbol::resolve(syms.name_id[i]);
    }
    syms.start = event::starts;
}

// Whether symbol id [id] is the word [id0] of canonical symbol [canonical], in any spelling.
inline bool same_symbol(uint32_t id, uint32_t id0, uint32_t canonical) {
    return id == id0 || symbol::resolve(id) == canonical;
}

// }==
// {== Reading cells

bool is(const cell* c, uint8_t type, name n) {
    return c->type() == type && same_symbol(c->w2, syms.name_id[n], syms.name[n]);
}

// The global context's values, read at each call once nothing more allocates: most words
// looked at are global.
struct {
    node_id node;
    const cell* values;
    uint32_t count;
} globals;

void read_globals() {
    node_id g = context::global();
    globals.node = g;
    const series_buffer* values = memory::buffer_of(context::cell_of(g)->w2);
    globals.count = values->used_bytes() / sizeof(cell);
    globals.values = reinterpret_cast<const cell*>(values->head);
}

// The value of [w], bound to a context whose values are not on the stack; else null.
const cell* bound_value(const cell* w) {
    if (w->w1 == globals.node && globals.node) return w->w3 < globals.count ? globals.values + w->w3 : nullptr;
    if (w->w1 == 0 || int32_t(w->w3) < 0 || context::on_stack(w->w1)) return nullptr;
    if (w->w3 >= context::word_count(w->w1)) return nullptr;
    return context::value_at(w->w1, w->w3);
}

// The fields read from objects, their places kept between calls.
slot_cache view_field{"view"}, debug_field{"debug?"}, options_field{"options"},
    type_field{"type"}, parent_field{"parent"}, actors_field{"actors"};

// Makes the names of the symbols and fields above; may allocate.
void make_words() {
    make_symbols();
    make_names(view_field, debug_field, options_field, type_field, parent_field, actors_field);
}

// Field [n] of the object of context [ctx]: read at [i], its place in a face, when the object
// has that word there, else found through [c].
const cell* face_field(node_id ctx, uint32_t i, name n, slot_cache& c) {
    if (i < context::word_count(ctx) &&
        same_symbol(context::word_at(ctx, i)->w2, syms.name_id[n], syms.name[n]))
        return context::value_at(ctx, i);
    return c.in(ctx);
}

// A value that a path would read as it is: neither a function (which it would call) nor unset.
bool plain(const cell* v) { return v && !acts(v); }

// }==
// {== The start-up handlers

// One call's view of a handler: its body's cells, its context, and what it is called with.
struct call {
    items b;
    node_id fc;
    node_id face;       // the face's context
    const cell* guards; // the guard pairs
    cell type;          // the event's type: a word
    cell key;           // the event's key: a char, a word or none

    // Word [w] holds the start-up value of guard [g].
    bool holds(const cell* w, guard g) const {
        if (w->type() != T_word || !same_symbol(w->w2, syms.guard_id[g], syms.guard[g])) return false;
        const cell* v = bound_value(w);
        return v && cells::identical(v, guards + 2 * g + 1);
    }
    // [c] is argument [arg] (0 face, 1 event) of the handler as a word of type [type].
    bool arg(const cell* c, uint32_t index, uint8_t type = T_word) const {
        return is(c, type, index ? N_EVENT : N_FACE) && c->w1 == fc && c->w3 == index;
    }
    // [c] is the path argument/field.
    bool path(const cell* c, uint32_t index, name field) const {
        if (c->type() != T_path) return false;
        items p = items_of(c);
        return p.n == 2 && arg(p.at, index) && is(p.at + 1, T_word, field);
    }
    // The event's type is the word [n] (as = compares words: by canonical symbol).
    bool type_is(name n) const { return same_symbol(type.w2, syms.name_id[n], syms.name[n]); }
    // [c] is the block [return v], v the event or none.
    bool returns(const cell* c, bool event) const {
        if (c->type() != T_block) return false;
        items r = items_of(c);
        return r.n == 2 && holds(r.at, G_RETURN) && (event ? arg(r.at + 1, 1) : holds(r.at + 1, G_NONE));
    }
    // The first test of an `if event/type = 'word [...]` handler.
    bool type_test(guard g, name n) const {
        return holds(b.at, g) && path(b.at + 1, 1, N_TYPE) && holds(b.at + 2, G_EQUAL) &&
               is(b.at + 3, T_lit_word, n) && b.at[4].type() == T_block;
    }

    // if event/key = escape [...]: none for a key that is not escape's char.
    bool esc() const {
        if (b.n != 5 || !holds(b.at, G_IF) || !path(b.at + 1, 1, N_KEY) || !holds(b.at + 2, G_EQUAL) ||
            !is(b.at + 3, T_word, N_ESCAPE) || b.at[4].type() != T_block)
            return false;
        const cell* e = bound_value(b.at + 3);
        if (!e || e->type() != T_char_) return false;
        // none or a word is never equal to a char; = tells chars apart by letter case too.
        return key.type() != T_char_ || key.w2 != e->w2;
    }
    // unless event/type = 'key-down [return event] ...: the event for another type.
    bool tab() const {
        return b.n >= 5 && type_test(G_UNLESS, N_KEY_DOWN) && returns(b.at + 4, true) &&
               !type_is(N_KEY_DOWN);
    }
    // if event/type = 'change [...]: none for another type.
    bool field_sync() const { return b.n == 5 && type_test(G_IF, N_CHANGE) && !type_is(N_CHANGE); }
    // if event/type = 'click [...] event: the event for another type.
    bool radio() const {
        return b.n == 6 && type_test(G_IF, N_CLICK) && arg(b.at + 5, 1) && !type_is(N_CLICK);
    }
    // if find [#"^M" #"^/"] event/key [...] event: the event for another key.
    bool enter() const {
        if (b.n != 6 || !holds(b.at, G_IF) || !holds(b.at + 1, G_FIND) || b.at[2].type() != T_block ||
            !path(b.at + 3, 1, N_KEY) || b.at[4].type() != T_block || !arg(b.at + 5, 1))
            return false;
        items keys = items_of(b.at + 2);
        if (keys.n != 2 || keys.at[0].type() != T_char_ || keys.at[0].w2 != '\r' ||
            keys.at[1].type() != T_char_ || keys.at[1].w2 != '\n')
            return false;
        return key.type() != T_char_ || (key.w2 != '\r' && key.w2 != '\n');
    }
    // if system/view/debug? [...] none: none while debug? is off.
    bool debug() const {
        if (b.n != 4 || !holds(b.at, G_IF) || b.at[1].type() != T_path || b.at[2].type() != T_block ||
            !holds(b.at + 3, G_NONE))
            return false;
        items p = items_of(b.at + 1);
        if (p.n != 3 || !is(p.at, T_word, N_SYSTEM) || !is(p.at + 1, T_word, N_VIEW) ||
            !is(p.at + 2, T_word, N_DEBUG_Q))
            return false;
        const cell* sys = bound_value(p.at);
        if (!sys || sys->type() != T_object) return false;
        const cell* view = view_field.in(sys->w1);
        if (!view || view->type() != T_object) return false;
        const cell* on = debug_field.in(view->w1);
        return on && (on->type() == T_none || (on->type() == T_logic && !logic::is_true(on, false)));
    }
    // unless block? face/options [return none] ...: none for a face without an options block.
    bool dragging() const {
        if (b.n < 4 || !holds(b.at, G_UNLESS) || !holds(b.at + 1, G_BLOCK_Q) ||
            !path(b.at + 2, 0, N_OPTIONS) || !returns(b.at + 3, false))
            return false;
        const cell* o = options_field.in(face);
        return plain(o) && o->type() != T_block;
    }
    // facet: switch event/type [cases] if face/type = 'window [...] if facet [...] none: none
    // for a type the cases do not name, on a face other than a window.
    bool reactors() const {
        if (b.n != 13 || !arg_local(b.at, T_set_word) || !holds(b.at + 1, G_SWITCH) ||
            !path(b.at + 2, 1, N_TYPE) || b.at[3].type() != T_block || !holds(b.at + 4, G_IF) ||
            !path(b.at + 5, 0, N_TYPE) || !holds(b.at + 6, G_EQUAL) ||
            !is(b.at + 7, T_lit_word, N_WINDOW) || b.at[8].type() != T_block ||
            !holds(b.at + 9, G_IF) || !arg_local(b.at + 10, T_word) || b.at[10].w3 != b.at[0].w3 ||
            b.at[11].type() != T_block || !holds(b.at + 12, G_NONE))
            return false;
        items cases = items_of(b.at + 3);
        for (uint32_t i = 0; i < cases.n; i++) {
            uint8_t t = cases.at[i].type();
            if (t == T_block) continue;
            if (t != T_word || symbol::resolve(cases.at[i].w2) == symbol::resolve(type.w2)) return false;
        }
        const cell* ft = type_field.in(face);
        if (!plain(ft)) return false;
        return ft->type() == T_none || (ft->type() == T_word && symbol::resolve(ft->w2) != syms.name[N_WINDOW]);
    }
    // [c], of type [type], is the handler's local facet.
    bool arg_local(const cell* c, uint8_t type) const { return is(c, type, N_FACET) && c->w1 == fc; }

    // Told apart by their first two cells.
    bool idle() const {
        if (b.n < 4) return false;
        if (b.at->type() == T_set_word) return reactors();
        if (b.at->type() != T_word) return false;
        uint32_t first = b.at->w2;
        if (same_symbol(first, syms.guard_id[G_UNLESS], syms.guard[G_UNLESS])) return tab() || dragging();
        if (!same_symbol(first, syms.guard_id[G_IF], syms.guard[G_IF])) return false;
        return b.at[1].type() == T_path ? esc() || field_sync() || radio() || debug() : enter();
    }
};

// Whether the spec of library function [fn] starts with the two arguments face and event.
bool face_event_spec(const cell* fn) {
    cell spec{T_block, 0, fn->w2, 0};
    items s = items_of(&spec);
    uint32_t args = 0;
    for (uint32_t i = 0; i < s.n; i++) {
        uint8_t t = s.at[i].type();
        if (t == T_string || t == T_block) continue;
        if (t != T_word) break;
        if (args == 2 || !is(s.at + i, T_word, args ? N_EVENT : N_FACE)) return false;
        args++;
    }
    return args == 2;
}

// Whether each word of guard block [g] still holds the value noted after it.
bool guards_hold(items g) {
    if (g.n != 2 * G_COUNT) return false;
    for (uint32_t i = 0; i < G_COUNT; i++) {
        const cell* w = g.at + 2 * i;
        bool named = w->type() == T_word && same_symbol(w->w2, syms.guard_id[i], syms.guard[i]);
        const cell* v = named ? bound_value(w) : nullptr;
        if (!v || !cells::identical(v, w + 1)) return false;
    }
    return true;
}

// Whether each word of block [g] of word and value pairs still holds the value after it.
bool pairs_hold(items g) {
    if (g.n % 2) return false;
    for (uint32_t i = 0; i < g.n; i += 2) {
        const cell* v = g.at[i].type() == T_word ? bound_value(g.at + i) : nullptr;
        if (!v || !cells::identical(v, g.at + i + 1)) return false;
    }
    return true;
}

// Sets the word [w] (of a plain context) to [v].
void set_flag(const cell* w, const cell* v) {
    if (w->type() != T_word || w->w1 == 0 || int32_t(w->w3) < 0 || context::on_stack(w->w1) ||
        w->w3 >= context::word_count(w->w1))
        return;
    *context::value_at(w->w1, w->w3) = *v;
}

// }==

} // namespace

void idle_capture() {
    if (!routine_registry::standins_on()) {
        *stack::arg(0) = logic::make_value(false);
        return;
    }
    make_words(); // first: it may allocate, and the values below lie in movable buffers
    // The words' values, read as the function's body reads them.
    cell words = *stack::arg(0);
    items names = items_of(&words);
    const cell* v[5] = {};
    for (uint32_t i = 0; i < 5 && i < names.n; i++) {
        const cell* n = names.at + i;
        if (n->type() != T_word || n->w1 == 0 || int32_t(n->w3) < 0) break;
        const cell* ctx = context::cell_of(n->w1);
        if ((ctx->header & CTX_STACK_VALUES) && ctx->w2 == 0) break;
        v[i] = context::get_value(n);
    }
    const cell *face = v[0], *on = v[1];
    bool idle = names.n == 5 && v[4] && face->type() == T_object && cells::identical(v[2], v[3]) &&
                (on->type() == T_none || (on->type() == T_logic && !logic::is_true(on, false))) &&
                v[4]->type() == T_block && es.end - es.top >= 512 && es.fend - es.ftop >= 128;
    if (idle) {
        read_globals();
        idle = guards_hold(items_of(v[4]));
    }
    // A chain much longer than any window's is left to the language, and so is a loop.
    node_id at = idle ? face->w1 : 0;
    for (uint32_t depth = 0; idle; depth++) {
        const cell* p = face_field(at, tui::F_PARENT, N_PARENT, parent_field);
        if (!plain(p) || depth == 64) idle = false;
        else if (p->type() != T_object) break;
        else at = p->w1;
    }
    *stack::arg(0) = logic::make_value(idle);
}

void idle_handlers() {
    set_flag(stack::arg(4), &none_value);
    if (!routine_registry::standins_on()) return;
    const cell* h = stack::arg(0);
    // Near the end of either stack a call would overflow, and do-safe would report it: the
    // handlers are passed over only with room for many calls.
    if (es.end - es.top < 512 || es.fend - es.ftop < 128) return;
    if (h->type() != T_block || stack::arg(1)->type() != T_object ||
        stack::arg(2)->type() != T_event || stack::arg(3)->type() != T_block)
        return;
    make_words();
    call c;
    cell ev = *stack::arg(2);
    cell type_word{T_word, 0, syms.name[N_TYPE], 0}, key_word{T_word, 0, syms.name[N_KEY], 0};
    event::get_field(&ev, event::field_index(&type_word), &c.type);
    event::get_field(&ev, event::field_index(&key_word), &c.key);
    // From here on nothing allocates.
    uint8_t kt = c.key.type();
    if (c.type.type() != T_word || (kt != T_char_ && kt != T_word && kt != T_none)) return;
    read_globals();
    items g = items_of(stack::arg(3));
    if (!guards_hold(g)) return;
    c.guards = g.at;
    c.face = stack::arg(1)->w1;
    items list = items_of(h);
    uint32_t at = 0;
    for (; at + 1 < list.n; at += 2) {
        const cell* fn = list.at + at + 1;
        if (fn->type() != T_function || !(fn->header & FUNC_LIBRARY) || !face_event_spec(fn)) break;
            const cell* body = function::series_cell(fn, function::FN_BODY);
        if (body->type() != T_block) break;
        c.b = items_of(body);
        c.fc = fn->w1;
        if (!c.idle()) break;
    }
    if (at == list.n) set_flag(stack::arg(4), stack::arg(1));
    // A loop that makes no pass at all leaves the stack a cell off from one that makes some,
    // which would move where a deeper call overflows: the last handler still runs.
    if (at == list.n && at >= 2) at -= 2;
    stack::arg(0)->w1 += at;
}

void idle_bubble() {
    if (!routine_registry::standins_on()) {
        *stack::arg(0) = logic::make_value(false);
        return;
    }
    make_words(); // first: it may allocate, and the values below lie in movable buffers
    cell ev = *stack::arg(1);
    cell type = none_value;
    if (ev.type() == T_event) {
        cell type_word{T_word, 0, syms.name[N_TYPE], 0};
        event::get_field(&ev, event::field_index(&type_word), &type);
    }
    // From here on nothing allocates. A close event and a type do-actor refuses do more.
    const cell* face = stack::arg(0);
    bool idle = face->type() == T_object && type.type() == T_word &&
                !same_symbol(type.w2, syms.name_id[N_CLOSE], syms.name[N_CLOSE]) &&
                stack::arg(2)->type() == T_function && cells::identical(stack::arg(2), stack::arg(3)) &&
                stack::arg(4)->type() == T_block && stack::arg(5)->type() == T_block;
    if (idle) {
        read_globals();
        idle = guards_hold(items_of(stack::arg(4))) && pairs_hold(items_of(stack::arg(5)));
    }
    // Each parent up the chain: an object whose actors read as no object (do-actor answers
    // none at its first test) and whose own parent reads plainly. A chain much longer than
    // any window's is left to the language, and so is a loop.
    const cell* p = idle ? face_field(face->w1, tui::F_PARENT, N_PARENT, parent_field) : nullptr;
    uint32_t depth = 0;
    while (idle && p && p->type() == T_object) {
        const cell* actors = face_field(p->w1, tui::F_ACTORS, N_ACTORS, actors_field);
        const cell* next = face_field(p->w1, tui::F_PARENT, N_PARENT, parent_field);
        idle = ++depth <= 64 && plain(actors) && actors->type() != T_object && plain(next);
        p = next;
    }
    // The calls skipped would each take a few frames: with less room than they take, far
    // from the end, the language makes them and meets the end as it always did.
    idle = idle && depth > 0 && es.end - es.top >= 512 + 64 * int64_t(depth) &&
           es.fend - es.ftop >= 128 + 8 * int64_t(depth);
    *stack::arg(0) = logic::make_value(idle);
}

} // namespace zyl::gui::routines
