// library/held_system.h: an object at system/<field> held with the places it was found at, so
// that routines asked often read it again with no search.
#pragma once

#include <cstdint>

#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/event.h"
#include "runtime/collector.h"

namespace zyl::routines {

// The global `system` object and its field's object, held for the collector so that their
// context nodes stay theirs, and the slots they were found at. A context only gains words, so
// while the global system still names the first and its field the second (each of the type
// it was held as), the slots still hold.
struct held_system {
    cell objects[2];
    uint32_t system_at = 0, field_at = 0;
    node_id global = 0;
    uint32_t start = ~0u; // the start of the run-time they were found in

    // The field object's context while the places hold, else 0 (then find it and hold again).
    ZYL_INLINE node_id context() const {
        if (start != event::starts || global != context::global_node) return 0;
        const cell* sys = context::value_at(global, system_at);
        if (sys->type() != objects[0].type() || sys->w1 != objects[0].w1) return 0;
        const cell* o = context::value_at(sys->w1, field_at);
        return o->type() == objects[1].type() && o->w1 == objects[1].w1 ? o->w1 : 0;
    }
    void forget() { start = ~0u; }
    // Holds the global system, at [sys_at] of the global context, and its field's object at
    // [at] of its context; [mark] is the collector's hook that calls mark().
    void hold(uint32_t sys_at, uint32_t at, collector::mark_hook mark) {
        global = context::global_node;
        objects[0] = *context::value_at(global, sys_at);
        objects[1] = *context::value_at(objects[0].w1, at);
        system_at = sys_at;
        field_at = at;
        start = event::starts;
        collector::remove_mark_hook(mark);
        collector::add_mark_hook(mark);
    }
    void mark() const {
        if (start == event::starts) collector::mark_values(objects, objects + 2);
    }
};

} // namespace zyl::routines
