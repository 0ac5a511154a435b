// gui/face_routines.cpp: the common work of a face's change hook, done at once.
//
// The hook releases the value a field held and gives the new one to the face. For strings,
// blocks and values that are neither series nor objects this is a fixed sequence of owner
// changes that runs no language code and raises no error; any other value is left to the
// hook's own code, so that what it does and reports stays as it was.
#include "gui/face_routines.h"

#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/stack.h"
#include "gui/terminal/face.h"
#include "lexer/lexer.h"
#include "library/predicates.h"
#include "runtime/collector.h"
#include "runtime/ownership.h"

namespace zyl::gui::routines {

namespace {

enum class owned { no, yes, other };

// Whether the hook would change the owner of [v]: not for a value that is no series and no
// object (by the predicates' typeset words, as they read them), yes for a string or block.
owned owner_kind(const cell* v) {
    uint8_t t = v->type();
    const cell* ts = context::get_value(&predicates::typeset_words[predicates::TS_SERIES]);
    if (t == T_unset || ts->type() != T_typeset) return owned::other;
    bool series = typeset::has(ts, t);
    if (series && (t == T_string || t == T_block)) return owned::yes;
    return series || t == T_object ? owned::other : owned::no;
}

// Whether [word] names a field whose new value the face does not own.
bool unowned_field(const cell* word) {
    static const char* const names[] = {"font", "para", "edge", "actors", "extra"};
    static uint32_t ids[5] = {};
    if (!ids[0])
        for (int i = 0; i < 5; i++) ids[i] = symbol::resolve(symbol::make(names[i]));
    uint32_t w = symbol::resolve(word->w2);
    for (uint32_t id : ids)
        if (w == id) return true;
    return false;
}

// Whether the global word [name] holds the very value [v].
bool global_is(const char* name, const cell* v) {
    const cell* g = context::global_value(symbol::make(name));
    return g && g->type() == v->type() && g->w1 == v->w1 && g->w2 == v->w2 && g->w3 == v->w3;
}

} // namespace

void hand_over_owner() {
    const cell* word = stack::arg(1);
    owned old_kind = owner_kind(stack::arg(2));
    bool take = word->type() == T_word && !unowned_field(word);
    owned new_kind = take ? owner_kind(stack::arg(3)) : owned::no;
    if (word->type() != T_word || old_kind == owned::other || new_kind == owned::other) {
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
    cell face = *stack::arg(0), data = *stack::arg(1), text = none_value;
    uint8_t dt = data.type();
    bool done = tui::is_face(&face) &&
                (dt == T_word || dt == T_set_word || dt == T_lit_word || dt == T_get_word) &&
                global_is("scan", stack::arg(2)) && global_is("set-quiet", stack::arg(3)) &&
                tui::field(&face, tui::F_OPTIONS)->type() != T_block;
    if (done) text = *tui::field(&face, tui::F_TEXT);
    if (text.type() == T_string) {
        collector::keep kf{&face}, kt{&text};
        int32_t t = lexer::scan_first_type(&text, string::rs_length_q(&text));
        if (t != 0) {
            // A scanned type among the wanted ones loads: the hook's code does that.
            const cell* scalar = context::get_value(&predicates::typeset_words[predicates::TS_SCALAR]);
            done = scalar->type() == T_typeset && !typeset::has(scalar, t < 0 ? uint32_t(T_error) : uint32_t(t));
        }
    }
    if (done) context::set_word_value(&data, &none_value, data.w1, false);
    *stack::arg(0) = logic::make_value(done);
}

} // namespace zyl::gui::routines
