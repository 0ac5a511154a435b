// gui/view_engine_routines.cpp: the view engine's walk over a pane, for its common faces.
//
// `show` calls nothing for a realised leaf with nothing pending: it lists the leaf among the
// changed faces when a field changed, and that is all; nor, then, for a small unchanged group
// of such leaves. These routines do the same for a run of such faces; any face they are not
// sure of is left to the language walk, which then reads it exactly as it always did.
#include "gui/view_engine_routines.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/integer.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "gui/terminal/face.h"
#include "library/routine_registry.h"
#include "runtime/ownership.h"

namespace zyl::gui::routines {

namespace {

using tui::F_PANE;
using tui::F_STATE;
using tui::F_TYPE;

// {== Reading faces

// The fields of [f], in the face prototype's order, when it is an object of face class
// [class_id]; else null. Valid until the next allocation.
inline const cell* fields_of(const cell* f, uint32_t class_id) {
    if (f->type() != T_object || f->w2 != class_id) return nullptr;
    node_id ctx = f->w1;
    if (context::word_count(ctx) < tui::FACE_FIELDS) return nullptr;
    return reinterpret_cast<const cell*>(memory::buffer_of(context::cell_of(ctx)->w2)->head);
}

// Whether the face with fields [v] is realised with nothing pending (a state block whose
// first cell is set and whose third is none or an empty block); [bits] is then its second
// cell when an integer, else null.
bool realised_idle(const cell* v, const cell*& bits) {
    const cell* st = v + F_STATE;
    if (st->type() != T_block) return false;
    items s = items_of(st);
    // A function there the walk's path would call.
    if (s.n == 0 || acts(&s.at[0]) || !logic::is_true(&s.at[0], false))
        return false;
    if (s.n > 2 && s.at[2].type() != T_none) {
        if (s.at[2].type() != T_block || !block::rs_tail_q(&s.at[2])) return false;
    }
    bits = s.n > 1 && s.at[1].type() == T_integer ? &s.at[1] : nullptr;
    return true;
}

enum { WINDOW, SCREEN };
constexpr const char* TYPE_NAMES[] = {"window", "screen"};
symbol_set<2> types(TYPE_NAMES);

// Whether the `type` field [t] is a word other than window (and screen, with [no_screen]).
bool plain_type(const cell* t, bool no_screen) {
    if (t->type() != T_word) return false;
    uint32_t s = symbol::resolve(t->w2);
    return s != types[WINDOW] && !(no_screen && s == types[SCREEN]);
}

// Whether [f] heads an entry of [known] (six values an entry).
bool noted(const cell* f, const cell* known) {
    items k = items_of(known);
    for (uint32_t i = 0; i < k.n; i += 6)
        if (k.at[i].type() == T_object && k.at[i].w1 == f->w1) return true;
    return false;
}

// }==
// {== Passing faces over

// What a walk passes over, the changed leaves it lists on the way, at most [MAX] of them.
struct pass {
    static constexpr uint32_t MAX = 64;
    uint32_t class_id;
    const cell* known;
    cell listed[MAX];
    uint32_t count = 0;

    pass(const cell* class_cell, const cell* known_blk)
        : class_id(uint32_t(integer::get(class_cell))), known(known_blk) {
        make_names(types); // before any cell's address is taken: making names may allocate
    }

    // The leaf [f]: passed over (listed when changed) or not.
    bool leaf(const cell* f) {
        const cell* v = fields_of(f, class_id);
        const cell* bits = nullptr;
        if (!v || v[F_PANE].type() != T_none || !realised_idle(v, bits) || !bits) return false;
        if (integer::get(bits) == 0) return true;
        if (!plain_type(v + F_TYPE, true) || count == MAX) return false;
        listed[count++] = *f;
        return true;
    }

    // The unchanged group [f] (no window) of at most seven leaves passed over, not noted.
    bool group(const cell* f) {
        const cell* v = fields_of(f, class_id);
        const cell* bits = nullptr;
        if (!v || !realised_idle(v, bits) || !bits || integer::get(bits) != 0) return false;
        if (v[F_PANE].type() != T_block || !plain_type(v + F_TYPE, false)) return false;
        items p = items_of(v + F_PANE);
        if (p.n > 7 || noted(f, known)) return false;
        uint32_t mark = count;
        for (uint32_t i = 0; i < p.n; i++) {
            if (!leaf(p.at + i)) {
                count = mark;
                return false;
            }
        }
        return true;
    }

    bool face(const cell* f, bool groups) { return leaf(f) || (groups && group(f)); }

    // Appends the listed leaves to [changed] (which the frame holds).
    void list(const cell* changed) {
        for (uint32_t i = 0; i < count; i++) block::append_value(changed, &listed[i]);
        count = 0;
    }
};

// }==

// Whether a walk may pass groups over: no reading the last walk left in hand, which must stay
// for the call of show it was taken for, and the global show (cell 5) still the one the hidden
// context noted (cell 6), which the walk does not call for a group it passes over.
bool groups_passable() {
    return stack::arg(4)->type() == T_none && cells::identical(stack::arg(5), stack::arg(6));
}

} // namespace

void pass_clean_faces() {
    if (!routine_registry::standins_on()) {
        *stack::arg(0) = integer::make_value(0);
        return;
    }
    pass walk(stack::arg(2), stack::arg(3));
    bool groups = groups_passable();
    uint32_t n = 0;
    for (;; n++) {
        items p = items_of(stack::arg(0)); // read again: listing may move the pane
        if (n >= p.n) {
            walk.list(stack::arg(1));
            *stack::arg(0) = cell{T_none, 0, 0, 0};
            return;
        }
        if (!walk.face(p.at + n, groups)) break;
        if (walk.count > pass::MAX - 8) walk.list(stack::arg(1));
    }
    walk.list(stack::arg(1));
    *stack::arg(0) = integer::make_value(int32_t(n));
}

void pass_idle_group() {
    pass walk(stack::arg(2), stack::arg(3));
    const cell* face = stack::arg(0);
    const cell* v = fields_of(face, walk.class_id);
    const cell* bits = nullptr;
    bool idle = routine_registry::standins_on() && groups_passable() && v && realised_idle(v, bits) && bits &&
                integer::get(bits) == 0 && v[F_PANE].type() == T_block && !noted(face, walk.known);
    items p = idle ? items_of(v + F_PANE) : items{nullptr, 0};
    idle = idle && p.n <= 7;
    // Every face first, so that nothing is listed for a pane the walk must look into.
    for (uint32_t i = 0; idle && i < p.n; i++) idle = walk.face(p.at + i, true);
    if (!idle) {
        *stack::arg(0) = cell{T_none, 0, 0, 0};
        return;
    }
    cell handle = items_of(v + F_STATE).at[0];
    walk.list(stack::arg(1));
    *stack::arg(0) = handle;
}

namespace {

// The value a word of a reading holds when reducing it would only fetch that value (a word
// bound to an object, holding no function and set); else null.
const cell* plain_value(const cell* w) {
    if (w->type() != T_word || w->w1 == 0 || int32_t(w->w3) < 0) return nullptr;
    if (context::cell_of(w->w1)->header & CTX_STACK_VALUES) return nullptr;
    const cell* v = context::get_value(w);
    return acts(v) ? nullptr : v;
}

// Whether [a] and [b] are the same simple value, cell for cell: equal whatever the comparison.
bool same_simple(const cell* a, const cell* b) {
    uint8_t t = a->type();
    return cells::identical(a, b) && (t == T_none || t == T_logic || t == T_integer || t == T_handle);
}

// Whether [a] and [b] are blocks of the same simple values, or the same simple value.
bool same_reading(const cell* a, const cell* b) {
    if (a->type() != T_block || b->type() != T_block) return same_simple(a, b);
    items x = items_of(a), y = items_of(b);
    if (x.n != y.n) return false;
    for (uint32_t i = 0; i < x.n; i++)
        if (!same_simple(x.at + i, y.at + i)) return false;
    return true;
}

} // namespace

void read_leaves() {
    bool compare = logic::is_true(stack::arg(1), false);
    items e = items_of(stack::arg(0));
    bool ok = routine_registry::standins_on() && e.n >= 6 && e.at[2].type() == T_block && e.at[4].type() == T_block &&
              !owner::owned_q(&e.at[4]);
    items w = ok ? items_of(&e.at[2]) : items{nullptr, 0};
    items m = ok && e.at[5].type() == T_block ? items_of(&e.at[5]) : items{nullptr, 0};
    // Compared straight from the words: a reading that matches is never looked at again (the
    // walk calls no show for it), so only one that differs is written.
    bool same = compare && m.n == w.n;
    for (uint32_t i = 0; ok && i < w.n; i++) {
        const cell* v = plain_value(w.at + i);
        ok = v != nullptr;
        if (ok && same) same = same_reading(v, m.at + i);
    }
    if (!ok) {
        *stack::arg(0) = cell{T_none, 0, 0, 0};
        return;
    }
    if (!same) {
        cell words = e.at[2], reading = e.at[4];
        block::rs_clear(&reading);
        for (uint32_t i = 0;; i++) {
            items now = items_of(&words); // read again: the reading's growth may move buffers
            if (i >= now.n) break;
            cell v = *plain_value(now.at + i);
            block::append_value(&reading, &v);
        }
    }
    *stack::arg(0) = logic::make_value(!compare || same);
}

} // namespace zyl::gui::routines
