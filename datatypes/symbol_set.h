// datatypes/symbol_set.h: canonical symbols of names known to C++ code, kept in statics and
// made again at each start of the run-time, which has a new symbol table (event::starts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "datatypes/event.h"
#include "datatypes/symbol.h"

namespace zyl {

// The canonical symbol of the name [text], made again at each start of the run-time.
struct symbol_name {
    const char* text;
    uint32_t id = 0;
    uint32_t start = ~0u;

    explicit symbol_name(const char* t) : text(t) {}
    // Whether the symbol was made again (a new start); may allocate then.
    bool refresh() {
        if (start == event::starts) return false;
        id = symbol::resolve(symbol::make(text));
        start = event::starts;
        return true;
    }
    uint32_t get() {
        refresh();
        return id;
    }
};

// The canonical symbols of [N] names, made again at each start of the run-time.
template <size_t N> struct symbol_set {
    const char* const* names;
    uint32_t ids[N] = {};
    uint32_t start = ~0u;

    explicit symbol_set(const char* const (&n)[N]) : names(n) {}
    void refresh() { made(); }
    // Makes the symbols at the first use of a start; may allocate then.
    symbol_set& made() {
        if (start != event::starts) {
            for (size_t i = 0; i < N; i++) ids[i] = symbol::resolve(symbol::make(names[i]));
            start = event::starts;
        }
        return *this;
    }
    uint32_t operator[](size_t i) { return made().ids[i]; }
    // Whether canonical symbol [s] is one of the names.
    bool has(uint32_t s) {
        made();
        for (uint32_t id : ids)
            if (id == s) return true;
        return false;
    }
};

} // namespace zyl
